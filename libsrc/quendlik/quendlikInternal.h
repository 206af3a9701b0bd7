#pragma once
// What the repository client's files share inside the library: how a URL
// names its server.
#include <QString>
#include <QUrl>

namespace xr {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

inline bool isSecureScheme(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

inline int effectivePort(const QUrl &url)
{
    return url.port(isSecureScheme(url) ? kHttpsPort : kHttpPort);
}

// "host:port" of url: what a reason names, never the credentials.
inline QString serverOf(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(effectivePort(url));
}

} // namespace xr

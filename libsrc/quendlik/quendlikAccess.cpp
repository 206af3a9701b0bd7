// The transport's settings and bookkeeping: server and credentials, the
// request's progress reports, the abort flag and its runs, and the question
// about a server's certificate. One request's exchange with its server is
// in quendlikAccess_transfer.cpp.
#include "quendlikAccess.h"
#include "quendlikInternal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 kProgressGateMs = 100;
constexpr int kPercentDone = 100;
constexpr int kCountedTotal = 255;

} // namespace

XRAccessBase::XRAccessBase(QObject *parent)
    : QObject(parent)
{
}

// A request runs in a frame of get(), which owns its socket: nothing of it
// outlives the call.
XRAccessBase::~XRAccessBase() = default;

void XRAccessBase::setServerUrl(const QUrl &url)
{
    m_serverUrl = url;
    // "host:port" parses as a scheme and a path, or as an invalid relative
    // path (a digit first): read it as a host name.
    if (m_serverUrl.host().isEmpty() && !m_serverUrl.isEmpty()) {
        const QString text = url.isValid() ? url.toString() : url.path();
        const QUrl completed(QStringLiteral("http://") + text);
        if (!completed.host().isEmpty())
            m_serverUrl = completed;
    }
    if (m_serverUrl.scheme().isEmpty() && !m_serverUrl.isEmpty())
        m_serverUrl.setScheme(QStringLiteral("http"));
}

QUrl XRAccessBase::serverUrl() const
{
    return m_serverUrl;
}

QUrl XRAccessBase::requestUrl() const
{
    return m_requestUrl;
}

void XRAccessBase::setUserName(const QString &name)
{
    m_userName = name;
}

void XRAccessBase::setPassword(const QString &password)
{
    m_password = password;
}

void XRAccessBase::setTransferTimeout(int ms)
{
    // 0 would let a stalled transfer hold the caller for good.
    m_transferTimeoutMs = ms > 0 ? ms : kDefaultTransferTimeoutMs;
}

QString XRAccessBase::errorString() const
{
    return m_errorString;
}

qint64 XRAccessBase::peakBufferedBytes() const
{
    return m_peakBufferedBytes;
}

void XRAccessBase::setErrorString(const QString &text)
{
    m_errorString = text;
}

QString XRAccessBase::stateName() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("Connecting");
    case State::Reading:
        return QStringLiteral("Reading");
    case State::Unconnected:
        break;
    }
    return QStringLiteral("Unconnected");
}

void XRAccessBase::abort()
{
    m_abort = true;
    QCoreApplication::processEvents();
}

void XRAccessBase::beginRun()
{
    if (m_runDepth++ == 0)
        m_abort = false;
}

void XRAccessBase::endRun()
{
    if (--m_runDepth == 0)
        m_abort = false;
}

bool XRAccessBase::aborted() const
{
    return m_abort;
}

bool XRAccessBase::sendsCredentialsTo(const QUrl &url) const
{
    if (m_serverUrl.host().isEmpty())
        return false;
    return url.scheme().compare(m_serverUrl.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(m_serverUrl.host(), Qt::CaseInsensitive) == 0 &&
           xr::effectivePort(url) == xr::effectivePort(m_serverUrl);
}

int XRAccessBase::get(const QUrl &url, QIODevice *target, int limitMs)
{
    m_progressTime.start();
    m_progressCounter = 0;
    m_requestUrl = url;
    m_state = State::Connecting;
    emit dataReadProgress(0, kPercentDone);
    qDebug().noquote() << "Quendlik request:" << url.toString(QUrl::RemoveUserInfo);

    m_errorString.clear();
    m_peakBufferedBytes = 0;
    // Within a run an abort given before this request fails it too.
    if (m_runDepth == 0)
        m_abort = false;
    int status = 1;
    try {
        status = transfer(url, target, limitMs);
    } catch (...) {
        // Out of memory: a failed request like any other.
        status = 1;
        m_errorString = QStringLiteral("out of memory");
    }
    if (m_runDepth == 0)
        m_abort = false;
    emit dataReadProgress(kPercentDone, kPercentDone);
    m_state = State::Unconnected;
    return status;
}

void XRAccessBase::onHttpReadProgress(qint64 done, qint64 total)
{
    if (done > 0)
        m_state = State::Reading;
    if (m_progressTime.isValid() && m_progressTime.elapsed() < kProgressGateMs)
        return;
    m_progressTime.start();
    if (total <= 0) {
        ++m_progressCounter;
        emit dataReadProgress(m_progressCounter, kCountedTotal);
        return;
    }
    // The signal counts in int; larger counts keep their ratio.
    while (total > INT_MAX || done > INT_MAX) {
        total >>= 1;
        done >>= 1;
    }
    emit dataReadProgress(int(done), int(total));
}

bool XRAccessBase::acceptsCertificateErrors(const QUrl &url, const QList<QSslError> &errors)
{
    const QString hostKey = xr::serverOf(url);
    const QList<QSslError> accepted = m_acceptedErrors.value(hostKey);
    if (std::all_of(errors.begin(), errors.end(), [&](const QSslError &error) { return accepted.contains(error); }))
        return true;
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    const QString question = tr("SSL Errors:\n\n%1\n\n%2\n\nDo you want to ignore these errors for this host?")
                                 .arg(url.toString(QUrl::RemoveUserInfo), texts.join(QLatin1Char('\n')));
    const auto answer = QMessageBox::warning(nullptr, QCoreApplication::applicationName(), question,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    m_acceptedErrors[hostKey].append(errors);
    return true;
}

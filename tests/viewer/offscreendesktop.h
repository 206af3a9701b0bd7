#pragma once
// The desktop a test or benchmark of the wall's windows runs on: the
// offscreen platform with one screen of the given size, set up before the
// application is created (the platform reads its screens once). The
// configuration file lives in the caller's temporary folder.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

inline bool useOffscreenDesktop(const QTemporaryDir &dir, int width, int height)
{
    if (!dir.isValid())
        return false;
    QFile config(dir.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral(R"({ "screens": [ { "name": "wall", "x": 0, "y": 0, "width": %1, "height": %2 } ] })")
                     .arg(width)
                     .arg(height)
                     .toUtf8());
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    return true;
}

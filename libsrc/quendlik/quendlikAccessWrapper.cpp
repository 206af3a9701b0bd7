// The repository downloader behind "orbany://" links.
#include "quendlikAccessWrapper.h"

#include <QDir>

#include <algorithm>

XRAccessWrapper::XRAccessWrapper()
    : m_downloadPath(QDir::currentPath())
{
    connect(&m_access, &XRAccess::dataReadProgress, this, &XRAccessWrapper::onHttpReadProgress);
}

void XRAccessWrapper::setDownloadPath(const QString &folder)
{
    m_downloadPath = folder;
}

QString XRAccessWrapper::downloadPath() const
{
    return m_downloadPath;
}

QString XRAccessWrapper::imageFileName() const
{
    return m_imageFileName;
}

QString XRAccessWrapper::gobFileName() const
{
    return m_gobFileName;
}

bool XRAccessWrapper::doDownload(QUrl image, QUrl gobjects)
{
    emit startProcess();
    // The credentials belong to the server of the link's address alone: a
    // record whose src or uri points elsewhere is asked without them.
    const QUrl server = image.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                       QUrl::RemoveFragment);
    m_access.setServerUrl(server.host().isEmpty() ? QUrl() : server);
    const XRImageRecord record = m_access.imageRecord(image);
    const QUrl src(record.src);
    const QString path = m_downloadPath + QLatin1Char('/') + m_access.imageFileName(src);
    if (m_access.getFile(src, path) == 0)
        m_imageFileName = path;
    const QString gobPath = path + QStringLiteral(".gox");
    const int gobStatus = gobjects.isEmpty() ? m_access.downloadGobjects(QUrl(record.uri), gobPath)
                                             : m_access.downloadGobjectsUrl(gobjects, gobPath);
    if (gobStatus == 0)
        m_gobFileName = gobPath;
    emit finishProcess();
    return true;
}

bool XRAccessWrapper::doDownload(QUrl image)
{
    return doDownload(image, QUrl());
}

void XRAccessWrapper::doCancel()
{
    m_access.abort();
}

void XRAccessWrapper::setUserName(QString name)
{
    m_access.setUserName(name);
}

void XRAccessWrapper::setPassword(QString password)
{
    m_access.setPassword(password);
}

void XRAccessWrapper::onHttpReadProgress(int done, int total)
{
    const QString text = m_access.stateName() + QLatin1Char(' ') + m_access.requestUrl().toString(QUrl::RemoveUserInfo);
    emit inProcess(text, uint(std::max(done, 0)), uint(std::max(total, 0)));
}

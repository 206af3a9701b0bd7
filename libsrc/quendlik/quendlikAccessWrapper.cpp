// The repository downloader behind "orbany://" links.
#include "quendlikAccessWrapper.h"

#include <QDir>

#include <algorithm>

// Runs one repository download at a time for a caller that listens to signals. Folder, user name
// and password are set first; doDownload then blocks until the run ends, while event loops inside
// it keep delivering progress and a doCancel. The outcome stays readable until the next run.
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

QString XRAccessWrapper::errorString() const
{
    return m_errorString;
}

bool XRAccessWrapper::doDownload(QUrl image, QUrl gobjects)
{
    emit startProcess();
    m_cancelled = false;
    m_errorString.clear();
    // The credentials belong to the server of the link's address alone: a
    // record whose src or uri points elsewhere is asked without them.
    const QUrl server = image.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                       QUrl::RemoveFragment);
    m_access.setServerUrl(server.host().isEmpty() ? QUrl() : server);
    const XRDownload download =
        m_access.downloadImage(image, m_downloadPath, gobjects, [this] { return m_cancelled; });
    // A field keeps the name of the last transfer that succeeded.
    if (!download.imageFileName.isEmpty())
        m_imageFileName = download.imageFileName;
    if (!download.gobFileName.isEmpty())
        m_gobFileName = download.gobFileName;
    // Reads "cancelled" even beside a stored image if the cancel came during the annotations;
    // their other failures leave it empty.
    m_errorString = download.errorString;
    emit finishProcess();
    return true;
}

bool XRAccessWrapper::doDownload(QUrl image)
{
    return doDownload(image, QUrl());
}

void XRAccessWrapper::doCancel()
{
    // The flag stops the run between requests, abort() the request under way.
    m_cancelled = true;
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
    // Clamped before the cast, since -1 would turn into 4294967295.
    emit inProcess(text, uint(std::max(done, 0)), uint(std::max(total, 0)));
}

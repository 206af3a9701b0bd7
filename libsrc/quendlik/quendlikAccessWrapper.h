#pragma once
// XRAccessWrapper: fetches one repository image and its annotations into a
// folder, without a window of its own, and reports its progress by signals.
// The wall program builds one for every "orbany://" link it is asked to open
// and opens the image file it received.
//
// An "orbany://" link names the image's resource address in its query item
// "url" and the credentials in "user" and "pass". The credentials serve that
// one download: they go only to the server of "url" and are stored nowhere.
#include "quendlikAccess.h"

#include <QObject>
#include <QString>
#include <QUrl>

class XRAccessWrapper : public QObject
{
    Q_OBJECT

public:
    // Downloads into the current directory until setDownloadPath.
    XRAccessWrapper();

    void setDownloadPath(const QString &folder);
    QString downloadPath() const;
    // Full paths of the last image and annotation files stored with
    // success; empty when none was.
    QString imageFileName() const;
    QString gobFileName() const;
    // Why the last download stored no image, in words for the user
    // ("cancelled" after doCancel); empty when it stored one. Names servers
    // by host and port, never a credential.
    QString errorString() const;

    // The access object, for its limits (tests shorten them).
    XRAccess &access() { return m_access; }

signals:
    void startProcess();
    // "Connecting" or "Reading", a blank and the request URL, with the
    // access object's progress numbers.
    void inProcess(QString text, uint done, uint total);
    void finishProcess();

public slots:
    // Runs the download: the record of image, the image file into the
    // download folder under the repository's name, then, when the image
    // was stored, the annotations beside it with ".gox" appended (from
    // gobjects, else below the record's uri). Returns true once it has run,
    // whatever its outcome: read the outcome from errorString.
    bool doDownload(QUrl image, QUrl gobjects);
    bool doDownload(QUrl image);
    // Ends the running request, which fails, and the download with it.
    void doCancel();
    void setUserName(QString name);
    void setPassword(QString password);

private slots:
    void onHttpReadProgress(int done, int total);

private:
    XRAccess m_access;
    QString m_downloadPath;
    QString m_imageFileName;
    QString m_gobFileName;
    QString m_errorString;
    bool m_cancelled = false;
};

#pragma once
// XRDownloadFile: the file a download is written to. The bytes go to a new
// file of a unique hidden name beside the final path, and only a transfer
// that succeeded puts it in place of that path.
//
// The download folder may hold a link planted under the name of an image:
// writing through it would replace whatever it points to, anywhere. The
// new file is therefore created exclusively (a link in the way fails its
// creation, it is never followed) and renamed over the final path, which
// replaces a regular file of that name as before and a link itself, never
// the file the link points to.
#include <QFile>
#include <QString>

class XRDownloadFile
{
public:
    explicit XRDownloadFile(const QString &path);
    // Removes the new file unless it was put in place.
    ~XRDownloadFile();
    XRDownloadFile(const XRDownloadFile &) = delete;
    XRDownloadFile &operator=(const XRDownloadFile &) = delete;

    // Creates the new file, open for writing; false (with errorString) when
    // it cannot be created or the path names a folder.
    bool open();
    // Where the bytes go once open.
    QIODevice *device() { return &m_file; }
    // Puts the new file in place of the path, with the permissions of the
    // regular file it replaces; false (with errorString, the path
    // untouched) when that fails.
    bool commit();
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QFile m_file;
    bool m_committed = false;
    QString m_error;
};

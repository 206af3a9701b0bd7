#pragma once
// XRDownloadFile: the file a download is written to. The bytes go to a new
// file of a short hidden name beside the final path, and only a transfer
// that succeeded puts it in place of that path.
//
// The download folder may hold a link planted under the name of an image:
// writing through it would replace whatever it points to, anywhere. The
// new file is therefore created exclusively (a link in the way fails its
// creation, it is never followed) and renamed over the final path, which
// replaces a regular file of that name as before and a link itself, never
// the file the link points to.
//
// The temporary name is short (".quendlik-" and a random word, then
// ".part") so that a final name as long as the folder allows still gets
// one, and it is recognisable, so that what a killed program left behind
// can be told apart and cleared (xrRemoveStalePartFiles). A file in use
// holds an exclusive lock (flock) from its creation until it is put in
// place or removed; the clearing takes only files whose lock it can take.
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

// Removes from folder the temporary files of downloads that no longer run
// (this program killed while downloading): files of the temporary name's
// pattern whose lock can be taken. Links, other files and the files of
// running downloads, in this process or another, stay.
void xrRemoveStalePartFiles(const QString &folder);

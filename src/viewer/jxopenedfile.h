#pragma once
// A local file named by someone else (a remote on this computer), opened
// once and judged on the open descriptor rather than on its path: the path
// may lead elsewhere a moment later (a link flipped to a FIFO, whose open
// would block the GUI thread for good), but the descriptor stays on the file
// that was judged. The image library reads it again only through the
// descriptor's entry under /proc/self/fd, which reaches that same file
// whatever the path names by then.
//
// Taken: a regular file on any file system but those of the kernel's
// interfaces (procfs, sysfs and the like), whose "regular files" block on
// read (/proc/kmsg) or do not read as files at all (/proc/self/mem).
// Regular files on a tmpfs (/dev/shm) are ordinary files.
#include <QByteArray>
#include <QString>

#include <memory>

class JXOpenedFile
{
public:
    enum class Verdict {
        Opened,
        CannotOpen,      // no such file, no permission, a name with a NUL, a lease held...
        NotRegular,      // a FIFO, a device, a socket, a folder
        KernelInterface, // a regular file of the kernel's own file systems
    };

    // Locates `path` without opening it, judges what it found, and opens for
    // reading, without blocking, only a regular file of an ordinary file
    // system. Null unless the verdict is Opened; `why` then says what was
    // found.
    static std::shared_ptr<const JXOpenedFile> open(const QString &path, Verdict *verdict, QString *why);

    ~JXOpenedFile();
    JXOpenedFile(const JXOpenedFile &) = delete;
    JXOpenedFile &operator=(const JXOpenedFile &) = delete;

    // The name under which the library opens this very file again: the
    // descriptor's entry under /proc/self/fd, valid while this object lives.
    const QByteArray &readPath() const { return m_readPath; }
    int descriptor() const { return m_descriptor; }

private:
    explicit JXOpenedFile(int descriptor);

    int m_descriptor;
    QByteArray m_readPath;
};

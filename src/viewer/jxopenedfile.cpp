#include "jxopenedfile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// Not every one of them is in <linux/magic.h>.
constexpr unsigned long kConfigfsMagic = 0x62656570;
constexpr unsigned long kMqueueMagic = 0x19800202;
constexpr unsigned long kFusectlMagic = 0x65735543;

// File systems whose files are the kernel's interfaces, never images: their
// "regular files" block on read, change state when read, or answer with
// errors instead of bytes.
const unsigned long kKernelFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC, SECURITYFS_MAGIC,
    SELINUX_MAGIC,    SMACK_MAGIC,        CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC,
    BPF_FS_MAGIC,     PSTOREFS_MAGIC,     EFIVARFS_MAGIC,      BINFMTFS_MAGIC, NSFS_MAGIC,
    DEVPTS_SUPER_MAGIC, kConfigfsMagic,   kMqueueMagic,        kFusectlMagic,
};

bool isKernelFileSystem(unsigned long type)
{
    return std::find(std::begin(kKernelFileSystems), std::end(kKernelFileSystems), type)
           != std::end(kKernelFileSystems);
}

struct ClosedOnExit
{
    int descriptor;
    ~ClosedOnExit() { ::close(descriptor); }
};

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The name that opens the file of a descriptor of this process again.
QByteArray descriptorEntry(int descriptor)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(descriptor);
}

} // namespace

std::shared_ptr<const JXOpenedFile> JXOpenedFile::open(const QString &path, Verdict *verdict, QString *why)
{
    auto refuse = [&](Verdict found, const QString &text) {
        *verdict = found;
        *why = text;
        return std::shared_ptr<const JXOpenedFile>();
    };
    // A NUL would end the name early: another file would be opened.
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.contains('\0'))
        return refuse(Verdict::CannotOpen, QStringLiteral("no usable file name"));

    // Located first, not opened: a path descriptor calls no driver's open
    // (a device the peer names, a watchdog or a tape, is never started) and
    // never waits on a FIFO. Only what it shows to be an ordinary regular
    // file is then opened for reading, through the path descriptor's own
    // entry, which reaches that same file whatever the name leads to by then.
    const int located = ::open(encoded.constData(), O_PATH | O_CLOEXEC);
    if (located < 0)
        return refuse(Verdict::CannotOpen, QStringLiteral("cannot be opened: %1").arg(errnoText(errno)));
    const ClosedOnExit locatedCloser{located};

    struct stat status;
    if (::fstat(located, &status) != 0)
        return refuse(Verdict::CannotOpen, QStringLiteral("cannot be examined: %1").arg(errnoText(errno)));
    if (!S_ISREG(status.st_mode))
        return refuse(Verdict::NotRegular, QStringLiteral("no regular file"));
    struct statfs fileSystem;
    if (::fstatfs(located, &fileSystem) != 0)
        return refuse(Verdict::CannotOpen, QStringLiteral("cannot be examined: %1").arg(errnoText(errno)));
    if (isKernelFileSystem(static_cast<unsigned long>(fileSystem.f_type)))
        return refuse(Verdict::KernelInterface, QStringLiteral("a kernel interface, not a file"));

    // Non-blocking still: a file whose owner holds a lease on it answers at
    // once instead of holding the open until the lease is broken.
    const int descriptor = ::open(descriptorEntry(located).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return refuse(Verdict::CannotOpen, QStringLiteral("cannot be opened: %1").arg(errnoText(errno)));
    // From here the descriptor is closed with the object, on every road.
    std::shared_ptr<JXOpenedFile> opened(new JXOpenedFile(descriptor));

    // A regular file: reads may block as long as the disk takes, as any
    // file's do.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(Verdict::CannotOpen, QStringLiteral("cannot be prepared: %1").arg(errnoText(errno)));
    *verdict = Verdict::Opened;
    why->clear();
    return opened;
}

JXOpenedFile::JXOpenedFile(int descriptor)
    : m_descriptor(descriptor)
    , m_readPath(descriptorEntry(descriptor))
{
}

JXOpenedFile::~JXOpenedFile()
{
    ::close(m_descriptor);
}

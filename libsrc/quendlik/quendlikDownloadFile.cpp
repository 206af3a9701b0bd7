// The file a download is written to: created exclusively and locked beside
// its final path, renamed over it once complete; and the clearing of the
// temporary files that downloads which no longer run left behind.
//
// The lock is held until the file is renamed or removed, so there is no
// moment in which a clearing could take a file that is still in use: a
// clearing that takes a new file between its creation and its lock is
// noticed by the creator (the name no longer leads to its file), which then
// takes another name.
#include "quendlikDownloadFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names tried before giving up on a folder where each one is taken.
constexpr int kNameAttempts = 16;
constexpr int kNameBase = 36;

const char kPartPrefix[] = ".quendlik-";
const char kPartSuffix[] = ".part";
const char kPartPattern[] = "^\\.quendlik-[0-9a-z]{1,13}\\.part$";

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the file open as fd.
bool namesOpenFile(const QString &path, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           sameFile(named, open);
}

// Takes fd's lock without waiting; true also where the file system has no
// such locks, as nothing could then be cleared by mistake either.
bool lockedOrUnlockable(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

} // namespace

XRDownloadFile::XRDownloadFile(const QString &path)
    : m_path(path)
{
}

XRDownloadFile::~XRDownloadFile()
{
    // Removed while still locked: no clearing can take it in between.
    if (!m_committed && m_file.isOpen())
        ::unlink(QFile::encodeName(m_file.fileName()).constData());
    m_file.close();
}

bool XRDownloadFile::open()
{
    const QFileInfo target(m_path);
    if (target.isDir() && !target.isSymLink()) {
        m_error = QStringLiteral("%1 is a folder").arg(m_path);
        return false;
    }
    const QString stem = target.dir().filePath(QLatin1String(kPartPrefix));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        m_file.setFileName(stem + QString::number(QRandomGenerator::global()->generate64(), kNameBase) +
                           QLatin1String(kPartSuffix));
        // NewOnly: created here or not at all; a link of that name fails.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (lockedOrUnlockable(m_file.handle()) && namesOpenFile(m_file.fileName(), m_file.handle()))
                return true;
            // A clearing took it first: it removes the name, or has.
            m_file.close();
            continue;
        }
        if (!m_file.exists() && !QFileInfo(m_file.fileName()).isSymLink())
            break;
    }
    m_error = QStringLiteral("cannot create a file in %1: %2").arg(target.absolutePath(), m_file.errorString());
    m_file.setFileName(QString());
    return false;
}

bool XRDownloadFile::commit()
{
    if (!m_file.isOpen() || m_committed)
        return false;
    if (!m_file.flush() || ::fsync(m_file.handle()) != 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    const QFileInfo replaced(m_path);
    if (replaced.exists() && !replaced.isSymLink())
        m_file.setPermissions(replaced.permissions());
    // rename(2) replaces the entry of the final name, whatever it is; the
    // file stays open, and locked, until it carries that name.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_path).constData()) != 0) {
        m_error = QStringLiteral("cannot replace %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_committed = true;
    m_file.close();
    return true;
}

void xrRemoveStalePartFiles(const QString &folder)
{
    const QRegularExpression pattern{QLatin1String(kPartPattern)};
    const QStringList names =
        QDir(folder).entryList({QLatin1String(kPartPrefix) + QLatin1Char('*') + QLatin1String(kPartSuffix)},
                               QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        // Not blocking on a FIFO put there since the listing, nor following a link.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat open {};
        struct stat named {};
        // Only a regular file whose lock is free, and still under its name
        // once locked (a clearing beside this one may have taken it).
        if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.constData(), &named) == 0 && sameFile(open, named))
            ::unlink(path.constData());
        ::close(fd);
    }
}

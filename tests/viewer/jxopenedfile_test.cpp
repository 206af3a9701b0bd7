// A file named by someone else, opened once and judged on its descriptor:
// what is taken and what is refused (nothing blocks, not even a FIFO
// without a writer, and nothing but a regular file is ever opened for
// reading), the descriptor left for plain blocking reads, and the file read
// being the one judged after its name has come to lead elsewhere.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "jxopenedfile.h"

namespace {

using Verdict = JXOpenedFile::Verdict;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contentOf(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(JXOpenedFile, JudgesWhatItOpenedNotTheName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regular = dir.filePath("image.tif");
    ASSERT_TRUE(writeFile(regular, "pixels"));
    const QString fifo = dir.filePath("fifo.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToFifo = dir.filePath("to-fifo.tif");
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));
    const QString linkToProc = dir.filePath("to-proc.tif");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), linkToProc));
    // A tmpfs holds ordinary files, wherever it is mounted.
    QTemporaryFile onTmpfs(QStringLiteral("/dev/shm/opened-XXXXXX.tif"));
    const bool haveTmpfs = onTmpfs.open() && onTmpfs.write("pixels") == 6 && onTmpfs.flush();

    struct Row
    {
        const char *name;
        QString path;
        Verdict verdict;
        const char *why;
    };
    const Row rows[] = {
        {"regular file", regular, Verdict::Opened, ""},
        {"regular file on a tmpfs", haveTmpfs ? onTmpfs.fileName() : QString(), Verdict::Opened, ""},
        {"FIFO without a writer", fifo, Verdict::NotRegular, "no regular file"},
        {"link to a FIFO", linkToFifo, Verdict::NotRegular, "no regular file"},
        {"folder", dir.path(), Verdict::NotRegular, "no regular file"},
        {"device", QStringLiteral("/dev/null"), Verdict::NotRegular, "no regular file"},
        {"procfs", QStringLiteral("/proc/self/status"), Verdict::KernelInterface, "a kernel interface, not a file"},
        {"link into procfs", linkToProc, Verdict::KernelInterface, "a kernel interface, not a file"},
        {"procfs memory", QStringLiteral("/proc/self/mem"), Verdict::KernelInterface,
         "a kernel interface, not a file"},
        {"sysfs", QStringLiteral("/sys/kernel/uevent_seqnum"), Verdict::KernelInterface,
         "a kernel interface, not a file"},
        {"missing", dir.filePath("missing.tif"), Verdict::CannotOpen, "cannot be opened: "},
        {"NUL in the name", regular + QChar(0) + QStringLiteral("x"), Verdict::CannotOpen, "no usable file name"},
        {"empty name", QString(), Verdict::CannotOpen, "no usable file name"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const bool absent = row.path.isEmpty() && row.verdict == Verdict::Opened;
        const bool notHere = !row.path.isEmpty() && row.verdict == Verdict::KernelInterface
                             && !QFileInfo::exists(row.path);
        if (absent || notHere)
            continue; // not on this system
        Verdict verdict = Verdict::Opened;
        QString why = QStringLiteral("unset");
        const std::shared_ptr<const JXOpenedFile> opened = JXOpenedFile::open(row.path, &verdict, &why);
        EXPECT_EQ(verdict, row.verdict);
        if (*row.why)
            EXPECT_TRUE(why.startsWith(QLatin1String(row.why))) << why.toStdString();
        else
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_EQ(opened != nullptr, row.verdict == Verdict::Opened);
        if (!opened)
            continue;
        EXPECT_EQ(contentOf(opened->readPath()), QByteArray("pixels"));
        // Plain reads from here on, and nothing for programs started later.
        EXPECT_EQ(::fcntl(opened->descriptor(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(opened->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST(JXOpenedFile, ReadsTheFileJudgedWhereverTheNameLeadsLater)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("image.tif");
    ASSERT_TRUE(writeFile(name, "first"));
    Verdict verdict = Verdict::CannotOpen;
    QString why;
    const std::shared_ptr<const JXOpenedFile> opened = JXOpenedFile::open(name, &verdict, &why);
    ASSERT_TRUE(opened);

    // Another file, then a FIFO, put in its place.
    const QString other = dir.filePath("other.tif");
    ASSERT_TRUE(writeFile(other, "second"));
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(name).constData()), 0);
    EXPECT_EQ(contentOf(opened->readPath()), QByteArray("first"));
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(std::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(name).constData()), 0);
    EXPECT_EQ(contentOf(opened->readPath()), QByteArray("first"));
}

TEST(JXOpenedFile, OpensNothingButARegularFile)
{
    // Only a real open raises IN_OPEN: had the FIFO been opened, even
    // without blocking, a device named in its place would have seen its
    // driver's open run (a watchdog started, a tape rewound).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo.tif"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, fifo.constData(), IN_OPEN), 0);

    Verdict verdict = Verdict::Opened;
    QString why;
    EXPECT_FALSE(JXOpenedFile::open(QFile::decodeName(fifo), &verdict, &why));
    EXPECT_EQ(verdict, Verdict::NotRegular);
    char events[4096];
    EXPECT_EQ(::read(watcher, events, sizeof events), -1);
    EXPECT_EQ(errno, EAGAIN);

    // The watch itself sees opens: a reader's open without blocking.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::close(reader);
    EXPECT_GT(::read(watcher, events, sizeof events), 0);
    ::close(watcher);
}

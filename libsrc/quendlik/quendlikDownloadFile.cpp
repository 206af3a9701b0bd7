// The file a download is written to: created exclusively beside its final
// path, renamed over it once complete.
#include "quendlikDownloadFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Names tried before giving up on a folder where each one is taken.
constexpr int kNameAttempts = 16;

} // namespace

XRDownloadFile::XRDownloadFile(const QString &path)
    : m_path(path)
{
}

XRDownloadFile::~XRDownloadFile()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_committed && !m_file.fileName().isEmpty())
        m_file.remove();
}

bool XRDownloadFile::open()
{
    const QFileInfo target(m_path);
    if (target.isDir() && !target.isSymLink()) {
        m_error = QStringLiteral("%1 is a folder").arg(m_path);
        return false;
    }
    const QString stem = target.dir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".part-"));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        m_file.setFileName(stem + QString::number(QRandomGenerator::global()->generate(), 36));
        // NewOnly: created here or not at all; a link of that name fails.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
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
    const bool written = m_file.flush() && ::fsync(m_file.handle()) == 0;
    const QString error = m_file.errorString();
    m_file.close();
    if (!written) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_path, error);
        return false;
    }
    const QFileInfo replaced(m_path);
    if (replaced.exists() && !replaced.isSymLink())
        m_file.setPermissions(replaced.permissions());
    // rename(2) replaces the entry of the final name, whatever it is.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_path).constData()) != 0) {
        m_error = QStringLiteral("cannot replace %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_committed = true;
    return true;
}

// The secure store through QtKeychain. Its jobs report asynchronously; each
// call here waits for its job in a local event loop, as the dialog that
// calls it expects an answer at once.
#include "quendlikCredentialStore.h"

#include <QDebug>
#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace {

// Starts job and waits for its end; true when it ended without error.
bool runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    // A plain-file fallback would keep the password in clear.
    job.setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec();
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        qDebug().noquote() << "Quendlik credential store:" << job.errorString();
    return job.error() == QKeychain::NoError;
}

} // namespace

XRKeychainStore::XRKeychainStore(const QString &service)
    : m_service(service)
{
}

std::optional<QString> XRKeychainStore::readPassword(const QString &key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    if (!runJob(job))
        return std::nullopt;
    return job.textData();
}

bool XRKeychainStore::writePassword(const QString &key, const QString &password)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(password);
    return runJob(job);
}

#pragma once
// Where the browser dialog keeps the repository password: the platform's
// secure credential store behind a small interface, so tests can put an
// in-memory store in its place.
#include <QString>

#include <optional>

class XRCredentialStore
{
public:
    virtual ~XRCredentialStore() = default;
    // The password kept under key; nothing when none is kept or the store
    // cannot be reached.
    virtual std::optional<QString> readPassword(const QString &key) = 0;
    // Keeps password under key; false when it could not be kept.
    virtual bool writePassword(const QString &key, const QString &password) = 0;
};

// The platform's secure store (the desktop's secret service). It never falls
// back to a plain file: without a store the password is simply not kept.
class XRKeychainStore : public XRCredentialStore
{
public:
    explicit XRKeychainStore(const QString &service);

    std::optional<QString> readPassword(const QString &key) override;
    bool writePassword(const QString &key, const QString &password) override;

private:
    QString m_service;
};

#pragma once
// An in-memory stand-in for the platform's secure credential store.
#include "quendlikCredentialStore.h"

#include <QHash>

class FakeCredentialStore : public XRCredentialStore
{
public:
    std::optional<QString> readPassword(const QString &key) override
    {
        const auto it = passwords.constFind(key);
        if (it == passwords.constEnd())
            return std::nullopt;
        return *it;
    }
    bool writePassword(const QString &key, const QString &password) override
    {
        if (!available)
            return false;
        passwords.insert(key, password);
        return true;
    }

    QHash<QString, QString> passwords;
    // False: as a machine without a store, nothing is kept.
    bool available = true;
};

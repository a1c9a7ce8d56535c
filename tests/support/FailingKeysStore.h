#pragma once

#include "core/platform/CredentialStore.h"
#include "core/text/LocalizedError.h"

#include <QSet>

namespace quillora::test {

// An in-memory store whose reads of the named keys fail, the way a locked
// or broken keyring does; everything else works.
class FailingKeysStore final : public CredentialStore {
public:
    std::optional<QString> read(const QString& ns, const QString& key) override
    {
        if (failingReads.contains(key))
            throw LocalizedError::io(QStringLiteral("svc_credential_store_failed"));
        return inner.read(ns, key);
    }
    void write(const QString& ns, const QString& key, const QString& value) override { inner.write(ns, key, value); }
    void remove(const QString& ns, const QString& key) override { inner.remove(ns, key); }
    QStringList keys(const QString& ns) override { return inner.keys(ns); }
    bool encryptedAtRest() const override { return true; }

    InMemoryCredentialStore inner;
    QSet<QString> failingReads;
};

} // namespace quillora::test

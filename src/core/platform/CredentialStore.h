#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace quillora {

// Secrets and secure settings, kept per namespace ("settings", "keystore",
// "applock", "trusted_time", ...) so that clearing one never touches another.
// Failures throw LocalizedError("svc_credential_store_failed").
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<QString> read(const QString& ns, const QString& key) = 0;
    virtual void write(const QString& ns, const QString& key, const QString& value) = 0;
    virtual void remove(const QString& ns, const QString& key) = 0;
    virtual QStringList keys(const QString& ns) = 0;
    virtual void removeAll(const QString& ns)
    {
        for (const QString& key : keys(ns))
            remove(ns, key);
    }
    // True when the backing store keeps values encrypted by a service that
    // guards them with the user's login (the Secret Service); key deposits
    // go only to such a store.
    virtual bool encryptedAtRest() const = 0;
};

class InMemoryCredentialStore final : public CredentialStore {
public:
    explicit InMemoryCredentialStore(bool encryptedAtRest = true) : _encrypted(encryptedAtRest) {}
    std::optional<QString> read(const QString& ns, const QString& key) override;
    void write(const QString& ns, const QString& key, const QString& value) override;
    void remove(const QString& ns, const QString& key) override;
    QStringList keys(const QString& ns) override;
    bool encryptedAtRest() const override { return _encrypted; }

private:
    std::mutex _mutex;
    QHash<QString, QHash<QString, QString>> _values;
    bool _encrypted;
};

} // namespace quillora

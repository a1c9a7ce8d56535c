#pragma once

#include "core/platform/CredentialStore.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace quillora {

// The fallback when no Secret Service answers: one file, mode 0600, sealed
// with AES-256-GCM under a key bound to this machine and user, saved
// atomically. Never plain text; but anyone who can read the file as this user
// on this machine can open it, so it does not count as encrypted at rest.
class EncryptedFileCredentialStore final : public CredentialStore {
public:
    explicit EncryptedFileCredentialStore(QString path);

    std::optional<QString> read(const QString& ns, const QString& key) override;
    void write(const QString& ns, const QString& key, const QString& value) override;
    void remove(const QString& ns, const QString& key) override;
    QStringList keys(const QString& ns) override;
    void removeAll(const QString& ns) override;
    bool encryptedAtRest() const override { return false; }
    // The namespaces that hold at least one value.
    QStringList namespaces();

    const QString& path() const { return _path; }

private:
    using Table = QHash<QString, QHash<QString, QString>>;
    template <typename Change>
    void _modify(const Change& change);
    Table _load() const;
    void _save(const Table& table) const;

    QString _path;
    mutable std::mutex _mutex;
};

// The Secret Service when it answers, else the encrypted file in appDataDir.
// Values an earlier run had to leave in that file (the Secret Service did not
// answer then, so they are the newer ones) move into the Secret Service, and
// the file goes, once it answers again.
std::unique_ptr<CredentialStore> createSystemCredentialStore(const QString& appDataDir);

} // namespace quillora

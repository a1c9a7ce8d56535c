#pragma once

#include "core/platform/CredentialStore.h"

namespace quillora {

// The Secret Service (GNOME Keyring, KWallet's bridge, ...) through libsecret:
// values are encrypted at rest under the user's login.
class SecretServiceCredentialStore final : public CredentialStore {
public:
    // True when a Secret Service answers and its default collection is usable.
    static bool isAvailable();

    std::optional<QString> read(const QString& ns, const QString& key) override;
    void write(const QString& ns, const QString& key, const QString& value) override;
    void remove(const QString& ns, const QString& key) override;
    QStringList keys(const QString& ns) override;
    bool encryptedAtRest() const override { return true; }
};

} // namespace quillora

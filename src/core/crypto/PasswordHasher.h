#pragma once

#include "core/crypto/Primitives.h"

#include <QByteArray>
#include <QString>

namespace quillora {

// The password hash of every container: Argon2id (version 0x13, 4 lanes,
// 64 MiB, 3 passes, 32 bytes). Stored files depend on exactly these
// parameters and on the byte encoding of the password.
class PasswordHasher {
public:
    // The fixed parameters of every password in the program.
    static crypto::Argon2Params passwordParams();

    PasswordHasher() : _params(passwordParams()) {}
    // Other parameters are for tests only (a fast derivation); files written
    // with them open nowhere else.
    explicit PasswordHasher(const crypto::Argon2Params& params) : _params(params) {}

    // One byte per UTF-16 code unit, its low 8 bits: "é" gives 0xE9, the
    // Cyrillic "а" gives 0x30 like "0", and a character outside the BMP gives
    // two bytes (possibly zero). No trimming or normalisation. Always used
    // with its length, never as a C string.
    static QByteArray encodePassword(const QString& password);

    // Refuses "" with "svc_pbkdf2_password_must_not_be_empty" (unwrapped).
    QByteArray hashPassword(const QString& password, QByteArrayView salt) const;
    QByteArray deriveKey(const QString& password, QByteArrayView salt) const { return hashPassword(password, salt); }

    const crypto::Argon2Params& params() const { return _params; }

private:
    crypto::Argon2Params _params;
};

} // namespace quillora

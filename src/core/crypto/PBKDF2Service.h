#pragma once

#include "core/crypto/Primitives.h"

#include <QByteArray>
#include <QString>

namespace quillora {

// The password hash of every container. Despite the name it is Argon2id
// (version 0x13, 4 lanes, 64 MiB, 3 passes, 32 bytes): stored files depend on
// exactly these parameters and on the byte encoding of the password.
class PBKDF2Service {
public:
    // The fixed parameters of every password in the program.
    static crypto::Argon2Params passwordParams();

    PBKDF2Service() : _params(passwordParams()) {}
    // Other parameters are for tests only (a fast derivation); files written
    // with them open nowhere else.
    explicit PBKDF2Service(const crypto::Argon2Params& params) : _params(params) {}

    // One byte per UTF-16 code unit, its low 8 bits: "é" gives 0xE9, the
    // Cyrillic "а" gives 0x30 like "0", and a character outside the BMP gives
    // two bytes (possibly zero). No trimming or normalisation. Always used
    // with its length, never as a C string.
    static QByteArray encodePassword(const QString& password);

    // Throws "svc_pbkdf2_password_must_not_be_empty" (unwrapped) for "".
    QByteArray hashPassword(const QString& password, QByteArrayView salt) const;
    QByteArray deriveKey(const QString& password, QByteArrayView salt) const { return hashPassword(password, salt); }

    const crypto::Argon2Params& params() const { return _params; }

private:
    crypto::Argon2Params _params;
};

} // namespace quillora

/*
 * Argon2id password hashing: the password is narrowed to one byte per UTF-16 unit, then hashed
 * with the parameters held by the object, and the narrowed copy is wiped when hashing returns or
 * throws.
 */
#include "core/crypto/PasswordHasher.h"

#include "core/text/LocalizedError.h"

namespace quillora {

crypto::Argon2Params PasswordHasher::passwordParams()
{
    return crypto::Argon2Params{.iterations = 3, .memoryKiB = 65536, .lanes = 4, .outputLength = 32, .threads = 0};
}

QByteArray PasswordHasher::encodePassword(const QString& password)
{
    QByteArray out(password.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < password.size(); ++i)
        out[i] = static_cast<char>(password.at(i).unicode() & 0xFF);
    return out;
}

QByteArray PasswordHasher::hashPassword(const QString& password, QByteArrayView salt) const
{
    // Refused before encoding, so an empty password never reaches Argon2.
    if (password.isEmpty())
        throw LocalizedError::refused(QStringLiteral("svc_pbkdf2_password_must_not_be_empty"));
    QByteArray encoded = encodePassword(password);
    crypto::WipeOnExit wipeEncoded(encoded);
    return crypto::argon2id(encoded, salt, _params);
}

} // namespace quillora

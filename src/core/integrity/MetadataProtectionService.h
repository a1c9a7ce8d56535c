#pragma once

#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"

#include <QByteArray>
#include <QString>

namespace quillora {

class Clock;

// Facts of the source file, stored encrypted in the combined header.
struct FileMetadata {
    QString originalFileName;
    qint64 originalFileSize = 0;
    QString createdAt;    // status change time, ISO-8601 local
    QString modifiedAt;
    QString accessedAt;
    QString mimeType;
    QString fileExtension;  // with its dot, as written; empty when none
    QString directoryPath;  // redacted

    codec::Json toJson() const;
    // Throws "svc_metadata_invalid_record".
    static FileMetadata fromJson(const codec::Json& json);
};

// Binary form: C, N, M, T as little-endian uint32, then ciphertext, nonce,
// MAC and the UTF-8 timestamp; the total must be 16 + C + N + M + T exactly.
struct EncryptedMetadata {
    QByteArray cipherText;
    QByteArray nonce;
    QByteArray mac;
    QString timestamp;  // time of encryption, ISO-8601 local

    QByteArray toBytes() const;
    // Throws "svc_metadata_not_enough_data_to_restore" (under 16 bytes),
    // "svc_metadata_invalid_encrypted_format" (lengths do not add up) or
    // "svc_metadata_invalid_timestamp" (not a readable ISO time).
    static EncryptedMetadata fromBytes(QByteArrayView bytes);
};

class MetadataProtectionService {
public:
    MetadataProtectionService(Random& random, const Clock& clock);

    // HKDF-SHA-256 of the content key with an empty salt and the info
    // "METADATA_PROTECTION_V1". The salt stays empty because the record has no
    // place to carry one: a random salt would make every record unreadable.
    static QByteArray deriveMetadataKey(QByteArrayView contentKey);

    // Throws "svc_metadata_file_not_found" {path} or the AES service's errors.
    EncryptedMetadata encryptFileMetadata(const QString& path, QByteArrayView key) const;
    // Throws "svc_aes_data_decryption_failed" or "svc_metadata_invalid_record".
    FileMetadata decryptFileMetadata(const EncryptedMetadata& record, QByteArrayView key) const;

    static QString mimeTypeFor(const QString& extension);
    static QString redactDirectory(const QString& directory);

private:
    AESService _aes;
    const Clock& _clock;
};

} // namespace quillora

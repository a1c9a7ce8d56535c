#pragma once

#include "core/codec/CompactJson.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

class Clock;

// The integrity record of a source file, carried in the combined header.
// "metadata" is kept as the JSON the writer made, so a record written
// elsewhere re-hashes to the same master digest.
struct FileIntegrityData {
    QByteArray masterHash;   // 32 bytes
    QByteArray sha256Hash;   // 32 bytes
    QByteArray sha512Hash;   // 64 bytes
    QByteArray blake2bHash;  // 64 bytes
    qint64 fileSize = 0;
    QString timestamp;       // local ISO-8601
    std::optional<codec::Json> metadata;  // fileName, fileSize, lastModified, created, permissions
    QString version = QStringLiteral("1.0");

    codec::Json toJson() const;
    // Throws "svc_integrity_invalid_record" for a missing or mistyped field.
    static FileIntegrityData fromJson(const codec::Json& json);

    // SHA-256 over the three digests, the size and timestamp texts and the
    // compact JSON of "metadata".
    QByteArray computeMasterHash() const;
};

struct IntegrityVerificationResult {
    bool isValid = false;
};

class IntegrityVerificationService {
public:
    // Throws "svc_integrity_file_not_found" {path}, or "svc_integrity_read_failed" {path}.
    static FileIntegrityData createFileIntegrity(const QString& path, const Clock& clock);
    // Never throws: any problem is an invalid result.
    static IntegrityVerificationResult verifyFileIntegrity(const QString& path, const FileIntegrityData& record);
};

} // namespace quillora

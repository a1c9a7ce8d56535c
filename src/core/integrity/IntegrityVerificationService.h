#pragma once

#include "core/codec/CompactJson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <thread>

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

// The three digests of content held in memory, worked out on two threads
// while the caller goes on with other work. The content must stay alive and
// unchanged until result() returns (the destructor waits as well).
class ContentDigests {
public:
    struct Result {
        QByteArray sha256;
        QByteArray sha512;
        QByteArray blake2b;
        qint64 size = 0;
    };

    explicit ContentDigests(QByteArrayView content);
    // The same for the first `size` bytes of an open file, read by position
    // a piece at a time (the descriptor's offset is left alone, so the caller
    // may read it too). A file that is not exactly `size` bytes fails with
    // "svc_io_read_failed" naming `path`. The descriptor must stay open until
    // result() returns.
    ContentDigests(int fd, qint64 size, const QString& path);
    ~ContentDigests();
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    // Waits for both threads; rethrows what failed in them.
    const Result& result();

private:
    void _start(std::function<void(const std::function<void(QByteArrayView)>&)> feed);
    void _join();

    Result _result;
    std::thread _sha512;
    std::thread _others;
    std::exception_ptr _error[2];
    bool _joined = false;
};

struct IntegrityVerificationResult {
    bool isValid = false;
};

class IntegrityVerificationService {
public:
    // Throws "svc_integrity_file_not_found" {path}, or "svc_integrity_read_failed" {path}.
    static FileIntegrityData createFileIntegrity(const QString& path, const Clock& clock);
    // The same record for a source already read into memory as `digests`
    // (its size is the size recorded): the file is not read again.
    static FileIntegrityData createFileIntegrity(const QString& path, const Clock& clock,
                                                 const ContentDigests::Result& digests);
    // Never throws: any problem is an invalid result.
    static IntegrityVerificationResult verifyFileIntegrity(const QString& path, const FileIntegrityData& record);
};

} // namespace quillora

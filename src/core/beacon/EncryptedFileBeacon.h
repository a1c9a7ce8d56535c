#pragma once

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillora {

class Clock;

// The clear-text block at the head of a combined container that lets the
// program recognise its files and announce them before any decryption.
class EncryptedFileBeacon {
public:
    static constexpr char kStartMarker[] = "===ENCRYPTED_beaconStart===";
    static constexpr char kEndMarker[] = "===ENCRYPTED_beaconEnd===";
    static constexpr char kSignature[] = "QUILLORA_BEACON";
    static constexpr qsizetype kExtractWindow = 4096;

    // `encryptionType` is "combined" or "military".
    static codec::Json createBeacon(const Clock& clock, const codec::IsoTime& encryptionTime,
                                    const QString& encryptionType, bool hasGeographic, bool hasTime,
                                    bool hasImages, const QString& sourceFileName);

    // Start marker, LF, the JSON, LF, end marker, LF. Every "=" inside the
    // JSON is written as \u003d, so no file name can forge an end marker.
    static QByteArray beaconBlock(const codec::Json& beacon);

    // Where the text after a leading block starts: the offset just past the
    // end marker's line. Nothing when `bytes` does not begin with the start
    // marker; -1 when it does but no end marker starts a line after it.
    static std::optional<qsizetype> blockEnd(QByteArrayView bytes);

    // Prepends the block to an existing file, atomically. Throws
    // "svc_beacon_file_not_exists" {path} or "svc_beacon_embed_failed" {error}.
    static void embedBeaconInFile(const QString& path, const codec::Json& beacon);

    // The beacon in the first 4096 bytes, or nothing (never throws).
    static std::optional<codec::Json> extractBeacon(QByteArrayView head);
    static std::optional<codec::Json> extractBeaconFromFile(const QString& path);

    // {"beacon","file_size","modified","file_path","file_name"}, or nothing.
    static std::optional<codec::Json> getFileInfo(const QString& path);

    // By the name's last extension: document, image, video, audio, archive, file.
    static QString fileSizeCategory(const QString& fileName);
};

} // namespace quillora

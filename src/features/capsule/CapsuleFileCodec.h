#pragma once

#include "core/codec/CompactJson.h"
#include "core/unlock/UnlockServices.h"
#include "features/capsule/CapsuleFormat.h"
#include "features/capsule/CapsuleTypes.h"

#include <memory>

namespace quillora {

class AtomicFileWriter;

namespace capsule {
// The capsule id: 12 characters of [a-z0-9] drawn uniformly, "_", the
// milliseconds since 1970.
QString makeCapsuleId(Random& random, qint64 nowMillis);
} // namespace capsule

// Turns the parts of a capsule into the bytes of a ".qzcaps" file and back.
// Only the password and the images are secrets: the time and place keys are
// rebuilt from values in the header, so those conditions are enforced by
// this reader, not by the cryptography.
// Opens whole byte arrays in memory; builds into memory or streams into a
// file writer.
class CapsuleFileCodec {
public:
    explicit CapsuleFileCodec(UnlockServices services);
    ~CapsuleFileCodec();

    QByteArray buildEncryptedFileBytes(const QList<CapsuleAttachment>& attachments, const QString& id,
                                       const QString& title, const codec::IsoTime& createdAt,
                                       const QString& message, const CapsuleProtection& protection,
                                       const QString& recipientInstruction, bool showUnlockTimer,
                                       const CapsuleVisualIdentity& visualIdentity) const;
    // The same bytes, streamed into `writer`: attachments given by path are
    // read and sealed a piece at a time, so no attachment is ever held whole.
    // A capsule that would be larger than `maxBytes` is refused
    // ("capsule_too_large") before anything is written. Returns its size.
    qint64 writeEncryptedFile(AtomicFileWriter& writer, qint64 maxBytes, const QList<CapsuleAttachment>& attachments,
                              const QString& id, const QString& title, const codec::IsoTime& createdAt,
                              const QString& message, const CapsuleProtection& protection,
                              const QString& recipientInstruction, bool showUnlockTimer,
                              const CapsuleVisualIdentity& visualIdentity) const;

    // Takes the bytes by value so the caller can hand over its copy: the
    // file is released as soon as the body is decrypted.
    CapsuleOpenResult openEncryptedFileBytes(QByteArray bytes, const CapsuleOpenInputs& inputs) const;

    // Nothing when the bytes do not begin with a capsule header line; the
    // first line with its line feed is enough.
    static std::optional<CapsulePublicHeader> readPublicHeader(QByteArrayView bytes);

    // Where _encode puts the bytes: memory or a file writer.
    struct Sink;

private:
    struct Readers;
    void _encode(Sink& sink, qint64 maxBytes, const QList<CapsuleAttachment>& attachments, const QString& id,
                 const QString& title, const codec::IsoTime& createdAt, const QString& message,
                 const CapsuleProtection& protection, const QString& recipientInstruction, bool showUnlockTimer,
                 const CapsuleVisualIdentity& visualIdentity) const;
    CapsuleOpenResult _open(QByteArray& bytes, const CapsuleOpenInputs& inputs) const;
    CapsuleOpenResult _decryptBody(QByteArray& bytes, qsizetype bodyOffset, const QByteArray& contentKey,
                                   int mask, int op) const;

    UnlockServices _services;
    std::unique_ptr<Readers> _r;
};

} // namespace quillora

// Both forms of ".simple": the header lines, the salt, the metadata and the
// chunk framing, opened with a fixed wrong key so no password work runs.

#include "FuzzSupport.h"

#include "core/crypto/AESService.h"
#include "core/streaming/ChunkStream.h"
#include "core/unlock/AttachmentsAccess.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleFormat.h"

#include <QBuffer>
#include <QFile>

using namespace quillora;

// The salt, metadata and body framing are each read here as the decryption path would read them,
// but the body is opened with a fixed wrong key, so no password or key derivation runs on any
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size).toByteArray();
    const QString path = fuzz::scratchFile(QStringLiteral("input.txt.simple"), input);
    // One randomness source lives across all runs and is shared by the decryption logic and the
    // AES service below.
    static SystemRandom random;

    fuzz::refusalsAreFine([&] {
        // Built once; its folder function returns an empty string, so only the file's own header
        // decides the answer.
        static SimpleDecryptionLogic logic(random, simple::FolderFn([] { return QString(); }));
        (void)logic.isAllowSave(path);
    });

    fuzz::refusalsAreFine([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // The header reader leaves bodyOffset pointing just past the header lines, where the
        // encrypted boxes begin.
        const simple::Header header = simple::readHeader(file, simple::Reader::ToData);
        (void)simple::decodeSalt(header.saltLine);
        const codec::Json meta = simple::decodeMetadata(header.metadataLine);
        (void)simple::outputNameFor(path, codec::optString(meta, "originalExtension").value_or(QString()));
        (void)readAttachmentsAccess(meta);

        // Fewer bytes than one box's overhead cannot hold even an empty box, so such a body is not
        // handed to the chunk reader.
        const qint64 bodyLength = file.size() - header.bodyOffset;
        if (bodyLength < simple::kBoxOverhead || !file.seek(header.bodyOffset))
            return;
        qint64 boxLength = bodyLength;
        // In the streaming form each box holds chunkSize plaintext bytes plus the overhead, e.g.
        // chunkSize 4096 gives boxes of 4096 + kBoxOverhead. Otherwise the whole body is one box.
        // A missing, non-integer, non-positive or longer-than-body size stops here.
        if (header.streaming()) {
            const auto chunk = meta.find("chunkSize");
            if (chunk == meta.end() || !chunk->is_number_integer())
                return;
            const qint64 chunkSize = chunk->get<qint64>();
            if (chunkSize <= 0 || chunkSize > bodyLength)
                return;
            boxLength = chunkSize + simple::kBoxOverhead;
        }
        static AESService aes(random);
        // A fixed 32-byte key, so every box fails to open, yet the framing and the reading up to
        // that check still run.
        static const QByteArray wrongKey(32, '\x5a');
        const simple::BodyFraming framing(boxLength);
        // The reader stops at bodyOffset + bodyLength, the end of the file, and the empty loop
        // drains it until next() reports no further box.
        streaming::ChunkReader chunks(file, header.bodyOffset + bodyLength, framing, aes, wrongKey);
        while (chunks.next()) {
        }
    });
    return 0;
}

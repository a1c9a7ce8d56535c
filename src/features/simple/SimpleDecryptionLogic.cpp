#include "features/simple/SimpleDecryptionLogic.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/FileRead.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/AttachmentsAccess.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace quillora {

using namespace simple;

namespace {

// An integer that fits; anything else counts as absent. The reader needs
// "chunkSize" (absent or not above zero is refused) and, only to refuse a
// streamed container that lost chunks, the informative "originalSize".
std::optional<qint64> integerField(const codec::Json& meta, const char* name)
{
    const auto it = meta.find(name);
    if (it == meta.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return it->get<qint64>();
}

} // namespace

struct SimpleDecryptionLogic::Opened {
    OutputName name;
    bool secureDecryption = false;
    bool allowExport = true;
    qint64 plaintextSize = 0;
    qint64 sizeHint = 0; // what the plaintext should come to, known before the first piece
};

SimpleDecryptionLogic::SimpleDecryptionLogic(Random& random, QString decryptedDirectory,
                                             const crypto::Argon2Params& params)
    : _aes(random, params)
    , _decryptedDirectory([dir = QDir::cleanPath(decryptedDirectory)] { return dir; })
{
}

SimpleDecryptionLogic::SimpleDecryptionLogic(Random& random, simple::FolderFn decryptedDirectory)
    : _aes(random)
    , _decryptedDirectory(std::move(decryptedDirectory))
{
}

void SimpleDecryptionLogic::_decryptInto(const QString& containerPath, const QString& password, Reader reader,
                                         Opened& opened, const Sink& sink, const ProgressFn& progress)
{
    const ReaderKeys& keys = keysFor(reader);
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(containerPath, file.errorString());
    if (password.isEmpty())
        refuse(keys.passwordEmpty);

    const Header header = readHeader(file, reader);
    const QByteArray salt = decodeSalt(header.saltLine);
    // The body is read into the cache while Argon2id runs.
    codec::adviseReadAhead(file);
    QByteArray key = _aes.deriveKeyFromPassword(password, salt);
    crypto::WipeOnExit wipeKey(key);
    if (progress)
        progress(0.1);

    const codec::Json meta = decodeMetadata(header.metadataLine);
    opened.name = outputNameFor(containerPath, codec::optString(meta, "originalExtension").value_or(QString()));
    if (reader == Reader::ToData) {
        opened.secureDecryption = codec::optBool(meta, "secureDecryption").value_or(false);
        opened.allowExport = readAttachmentsAccess(meta) == CapsuleAttachmentAccess::allowSave;
    }

    const qint64 bodyLength = file.size() - header.bodyOffset;
    if (bodyLength < kBoxOverhead)
        fail(keys.dataTooShort);
    if (!file.seek(header.bodyOffset))
        codec::throwReadFailed(containerPath, file.errorString());

    qint64 boxLength = bodyLength;
    if (header.streaming()) {
        const qint64 chunkSize = integerField(meta, "chunkSize").value_or(0);
        // A chunk larger than the body cannot be right, and would let a damaged
        // header ask for any amount of memory.
        if (chunkSize <= 0 || chunkSize > bodyLength)
            fail(keys.chunkSize);
        boxLength = chunkSize + kBoxOverhead;
    }
    // The plaintext is never longer than the body less one box's overhead,
    // whatever the metadata claims: room for that much is never outgrown.
    opened.sizeHint = bodyLength - kBoxOverhead;
    const BodyFraming framing(boxLength, keys.chunkTooShort);
    streaming::ChunkReader chunks(file, header.bodyOffset + bodyLength, framing, _aes, key);
    while (const std::optional<QByteArrayView> plaintext = chunks.next()) {
        opened.plaintextSize += plaintext->size();
        sink(*plaintext);
        if (progress)
            progress(0.1 + 0.9 * double(chunks.position() - header.bodyOffset) / double(bodyLength));
    }
    // Nothing binds the chunks to their count: a lost tail would otherwise
    // pass as a complete file.
    if (header.streaming())
        if (const auto expected = integerField(meta, "originalSize"); expected && opened.plaintextSize < *expected)
            fail(keys.dataTooShort);
}

QString SimpleDecryptionLogic::decryptFileSimple(const QString& containerPath, const QString& password,
                                                 const ProgressFn& progress)
{
    std::unique_ptr<AtomicFileWriter> writer;
    const auto sink = [&](QByteArrayView plaintext) {
        if (!writer) {
            const QString directory = QDir::cleanPath(_decryptedDirectory());
            ensureDirectory(directory);
            writer = std::make_unique<AtomicFileWriter>(directory, FileAccess::Private);
            writer->setWipeOnDiscard(_aes.random());
        }
        writer->write(plaintext);
    };
    Opened opened;
    _decryptInto(containerPath, password, Reader::ToFile, opened, sink, progress);
    if (!writer)
        sink({});
    return writer->commitToFreeName(opened.name.baseName, opened.name.extension);
}

DecryptedFileData SimpleDecryptionLogic::decryptFileSimpleToData(const QString& containerPath,
                                                                 const QString& password,
                                                                 const ProgressFn& progress)
{
    QByteArray all;
    Opened opened;
    const auto sink = [&](QByteArrayView plaintext) {
        // Room for the whole plaintext up front: a growing buffer would leave
        // copies of it behind in freed memory.
        if (all.capacity() == 0)
            all.reserve(opened.sizeHint);
        all.append(plaintext);
    };
    try {
        _decryptInto(containerPath, password, Reader::ToData, opened, sink, progress);
        return DecryptedFileData::make(std::move(all), opened.name.extension, opened.name.baseName,
                                       opened.secureDecryption, opened.allowExport);
    } catch (...) {
        crypto::wipe(all);
        throw;
    }
}

SimpleDigest SimpleDecryptionLogic::decryptFileSimpleToDigest(const QString& containerPath,
                                                              const QString& password,
                                                              const ProgressFn& progress)
{
    crypto::Hasher hasher(crypto::Hash::Sha256);
    const auto sink = [&](QByteArrayView plaintext) { hasher.update(plaintext); };
    Opened opened;
    _decryptInto(containerPath, password, Reader::ToData, opened, sink, progress);
    SimpleDigest digest;
    digest.sha256 = hasher.finish();
    digest.size = opened.plaintextSize;
    digest.fileName = opened.name.baseName;
    digest.fileExtension = opened.name.extension;
    digest.secureDecryption = opened.secureDecryption;
    digest.allowExport = opened.allowExport;
    return digest;
}

codec::Json SimpleDecryptionLogic::readMetadata(const QString& containerPath)
{
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(containerPath, file.errorString());
    return decodeMetadata(readHeader(file, Reader::Metadata).metadataLine);
}

bool SimpleDecryptionLogic::isAllowSave(const QString& containerPath)
{
    return readAttachmentsAccess(readMetadata(containerPath)) == CapsuleAttachmentAccess::allowSave;
}

} // namespace quillora

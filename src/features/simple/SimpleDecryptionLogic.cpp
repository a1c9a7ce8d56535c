#include "features/simple/SimpleDecryptionLogic.h"

#include "core/codec/AtomicWriter.h"
#include "core/codec/FileRead.h"
#include "core/storage/StorageService.h"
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
};

SimpleDecryptionLogic::SimpleDecryptionLogic(Random& random, QString decryptedDirectory,
                                             const crypto::Argon2Params& params)
    : _aes(random, params)
    , _decryptedDirectory([dir = QDir::cleanPath(decryptedDirectory)] { return dir; })
{
}

SimpleDecryptionLogic::SimpleDecryptionLogic(Random& random)
    : _aes(random)
    , _decryptedDirectory([] { return StorageService().getDecryptedDirectory(); })
{
}

SimpleDecryptionLogic::Opened SimpleDecryptionLogic::_decryptInto(const QString& containerPath,
                                                                  const QString& password, Reader reader,
                                                                  const Sink& sink, const ProgressFn& progress)
{
    const ReaderKeys& keys = keysFor(reader);
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(containerPath, file.errorString());
    if (password.isEmpty())
        fail(keys.passwordEmpty);

    const Header header = readHeader(file, reader);
    const QByteArray salt = decodeSalt(header.saltLine);
    QByteArray key = _aes.deriveKeyFromPassword(password, salt);
    crypto::WipeOnExit wipeKey(key);
    if (progress)
        progress(0.1);

    const codec::Json meta = decodeMetadata(header.metadataLine);
    Opened opened;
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

    if (!header.streaming()) {
        QByteArray body(bodyLength, Qt::Uninitialized);
        codec::readExactly(file, body.data(), bodyLength);
        QByteArray plaintext = _aes.decryptFlat(body, key);
        opened.plaintextSize = plaintext.size();
        sink(plaintext);
        crypto::wipe(plaintext);
        if (progress)
            progress(1.0);
        return opened;
    }

    const qint64 chunkSize = integerField(meta, "chunkSize").value_or(0);
    // A chunk larger than the body cannot be right, and would let a damaged
    // header ask for any amount of memory.
    if (chunkSize <= 0 || chunkSize > bodyLength)
        fail(keys.chunkSize);
    QByteArray box(chunkSize + kBoxOverhead, Qt::Uninitialized);
    qint64 left = bodyLength;
    while (left > 0) {
        const qint64 step = std::min(chunkSize + kBoxOverhead, left);
        if (step < kBoxOverhead)
            fail(keys.chunkTooShort);
        codec::readExactly(file, box.data(), step);
        QByteArray plaintext = _aes.decryptFlat(QByteArrayView(box.constData(), step), key);
        opened.plaintextSize += plaintext.size();
        sink(plaintext);
        crypto::wipe(plaintext);
        left -= step;
        if (progress)
            progress(0.1 + 0.9 * double(bodyLength - left) / double(bodyLength));
    }
    crypto::wipe(box);
    // Nothing binds the chunks to their count: a lost tail would otherwise
    // pass as a complete file.
    if (const auto expected = integerField(meta, "originalSize"); expected && opened.plaintextSize < *expected)
        fail(keys.dataTooShort);
    return opened;
}

QString SimpleDecryptionLogic::decryptFileSimple(const QString& containerPath, const QString& password,
                                                 const ProgressFn& progress)
{
    std::unique_ptr<codec::AtomicFileWriter> writer;
    const auto sink = [&](const QByteArray& plaintext) {
        if (!writer) {
            const QString directory = QDir::cleanPath(_decryptedDirectory());
            codec::ensureDirectory(directory);
            writer = std::make_unique<codec::AtomicFileWriter>(directory, codec::FileAccess::Private);
            writer->setWipeOnDiscard(_aes.random());
        }
        writer->write(plaintext);
    };
    const Opened opened = _decryptInto(containerPath, password, Reader::ToFile, sink, progress);
    if (!writer)
        sink(QByteArray());
    return writer->commitToFreeName(opened.name.baseName, opened.name.extension);
}

DecryptedFileData SimpleDecryptionLogic::decryptFileSimpleToData(const QString& containerPath,
                                                                 const QString& password,
                                                                 const ProgressFn& progress)
{
    QByteArray all;
    const auto sink = [&](const QByteArray& plaintext) { all.append(plaintext); };
    try {
        const Opened opened = _decryptInto(containerPath, password, Reader::ToData, sink, progress);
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
    const auto sink = [&](const QByteArray& plaintext) { hasher.update(plaintext); };
    const Opened opened = _decryptInto(containerPath, password, Reader::ToData, sink, progress);
    SimpleDigest digest;
    digest.sha256 = hasher.finish();
    digest.size = opened.plaintextSize;
    digest.fileName = opened.name.baseName;
    digest.fileExtension = opened.name.extension;
    digest.secureDecryption = opened.secureDecryption;
    digest.allowExport = opened.allowExport;
    return digest;
}

codec::Json SimpleDecryptionLogic::_readMetadata(const QString& containerPath)
{
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(containerPath, file.errorString());
    return decodeMetadata(readHeader(file, Reader::Metadata).metadataLine);
}

bool SimpleDecryptionLogic::isAllowSave(const QString& containerPath)
{
    return readAttachmentsAccess(_readMetadata(containerPath)) == CapsuleAttachmentAccess::allowSave;
}

} // namespace quillora

/*
 * Encrypts one file into a password-protected container, either under a drawn name in the output
 * folder or at a path the caller gives. A key is derived from the password and a fresh salt. The
 * three-line header (magic, base64 salt, JSON metadata) then goes through an atomic writer,
 * followed by the source sealed by a chunk writer: one box below the streaming threshold,
 * kChunkSize pieces at or above it. Progress runs from 0.1 after key derivation to 0.95 after
 * sealing and 1.0 after the commit, which returns the final path.
 */
#include "features/simple/SimpleEncryptionLogic.h"

#include "core/formats/HeaderLimits.h"
#include "core/codec/Base64.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/storage/AtomicWriter.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/ContainerNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace quillora {

using namespace simple;

namespace {

void report(const ProgressFn& progress, double value)
{
    if (progress)
        progress(value);
}

} // namespace

SimpleEncryptionLogic::SimpleEncryptionLogic(Random& random, const Clock& clock, QString outputDirectory,
                                             const crypto::Argon2Params& params)
    : _aes(random, params)
    , _clock(clock)
    , _outputDirectory([dir = QDir::cleanPath(outputDirectory)] { return dir; })
{
}

SimpleEncryptionLogic::SimpleEncryptionLogic(Random& random, const Clock& clock, simple::FolderFn outputDirectory)
    : _aes(random)
    , _clock(clock)
    , _outputDirectory(std::move(outputDirectory))
{
}

QString SimpleEncryptionLogic::_resolveOutputDirectory() const
{
    // Cleaned again because a FolderFn may return any spelling of the path, and ensured at each
    // call because the folder may have been removed since the last one.
    const QString dir = QDir::cleanPath(_outputDirectory());
    ensureDirectory(dir);
    return dir;
}

QString SimpleEncryptionLogic::encryptFileSimple(const QString& sourcePath, const QString& password,
                                                 const ProgressFn& progress, bool allowSave, bool secureDecryption,
                                                 const QString& recipientInstruction)
{
    return _encrypt(sourcePath, password, progress, allowSave, secureDecryption, recipientInstruction, nullptr);
}

QString SimpleEncryptionLogic::encryptFileSimpleTo(const QString& sourcePath, const QString& password,
                                                   const ProgressFn& progress, bool allowSave, bool secureDecryption,
                                                   const QString& recipientInstruction, const QString& targetPath,
                                                   bool replace)
{
    // Made absolute so that _encrypt can take the target's folder with absolutePath and open its
    // writer in that same folder.
    const Target target{QFileInfo(targetPath).absoluteFilePath(), replace};
    return _encrypt(sourcePath, password, progress, allowSave, secureDecryption, recipientInstruction, &target);
}

QString SimpleEncryptionLogic::_encrypt(const QString& sourcePath, const QString& password,
                                        const ProgressFn& progress, bool allowSave, bool secureDecryption,
                                        const QString& recipientInstruction, const Target* target)
{
    const QFileInfo info(sourcePath);
    if (!info.isFile())
        codec::throwReadFailed(sourcePath, QStringLiteral("not a readable file"));
    if (password.isEmpty())
        refuse("svc_feat_simple_password_required_encryption");
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        codec::throwReadFailed(sourcePath, source.errorString());
    const qint64 size = info.size();
    // Example: with the default threshold of 10485760 bytes, a file of exactly that size is
    // chunked, while one byte less goes into a single box; setStreamingThreshold moves this
    // boundary.
    const bool chunked = size >= _streamingThreshold;

    // The source is read into the cache while Argon2id runs.
    codec::adviseReadAhead(source);
    const QByteArray salt = _aes.generateSecureSalt();
    QByteArray key = _aes.deriveKeyFromPassword(password, salt);
    crypto::WipeOnExit wipeKey(key);
    report(progress, 0.1);

    const QString magic = QString::fromLatin1(chunked ? kMagicStreaming : kMagic);
    const codec::Json metadata =
        buildMetadata(magic, sourceExtension(sourcePath), size, secureDecryption, allowSave, recipientInstruction,
                      _clock.isoNowLocal().toIsoString());
    // The random source is drawn in a fixed order (salt, name, nonces for
    // chunks; salt, nonce, name for one box), which the golden files pin.
    QString fileName;
    if (chunked && !target)
        fileName = _buildEncryptedFileName();
    const QString directory = target ? QFileInfo(target->path).absolutePath() : _resolveOutputDirectory();
    AtomicFileWriter writer(directory);
    writer.write(_headerBytes(magic, salt, metadata));

    // A full box is kChunkSize plus 28 bytes of nonce and MAC, 65564 bytes. The chunk size handed
    // to the writer decides whether the body is cut at 64 KiB or sealed whole.
    const BodyFraming framing(kChunkSize + kBoxOverhead);
    const streaming::ChunkWriter chunks(framing, _aes, key,
                                        chunked ? kChunkSize : streaming::ChunkWriter::kWholeSource);
    const qint64 done = chunks.write(
        source, size, [&](QByteArrayView sealed) { writer.write(sealed); },
        [&](qint64 plainBytes) {
            // Maps plaintext read onto 0.1–0.95. The max with 1 keeps an empty source from
            // dividing by zero. Example: 30 MiB done of a 60 MiB file gives 0.1 + 0.85 × 0.5 =
            // 0.525.
            report(progress, std::clamp(0.1 + 0.85 * double(plainBytes) / double(std::max<qint64>(size, 1)), 0.1, 0.95));
        });
    // The header already promised `size` bytes; a file that changed under us
    // would give a container that disagrees with itself.
    if (done != size)
        throw LocalizedError::io(QStringLiteral("svc_feat_simple_source_changed"));
    if (!chunked && !target)
        fileName = _buildEncryptedFileName();
    report(progress, 0.95);
    QString path;
    if (!target) {
        path = _commit(writer, directory, fileName);
    } else if (target->replace) {
        path = writer.commitReplacing(target->path);
    } else {
        // Without replace, the target name serves only as a base. A trailing container extension,
        // in any letter case, is cut off, and commitToFreeName adds it back. Example:
        // "Notes.SIMPLE" becomes the base "Notes".
        const QFileInfo info(target->path);
        const QString extension = QString::fromLatin1(kContainerExtension);
        QString base = info.fileName();
        if (base.endsWith(extension, Qt::CaseInsensitive))
            base.chop(extension.size());
        path = writer.commitToFreeName(base, extension);
    }
    report(progress, 1.0);
    return path;
}

QString SimpleEncryptionLogic::_buildEncryptedFileName()
{
    return unlock::drawnContainerName(_clock, _aes.random(), QString::fromLatin1(kContainerExtension));
}

QByteArray SimpleEncryptionLogic::_headerBytes(const QString& magic, const QByteArray& salt,
                                               const codec::Json& metadata) const
{
    // Magic, base64 salt and compact JSON metadata, each ended by a line feed. This is the layout
    // readHeader splits on.
    QByteArray header = magic.toUtf8() + '\n' + codec::base64EncodeBytes(salt) + '\n'
        + codec::dumpCompactBytes(metadata) + '\n';
    // The size is checked before the header is handed to the writer, so an oversized header stops
    // the encryption before its bytes are written.
    formats::checkHeaderToWrite(header.size());
    return header;
}

QString SimpleEncryptionLogic::_commit(AtomicFileWriter& writer, const QString& directory, QString fileName)
{
    return unlock::commitUnderDrawnName(writer, directory, QString::fromLatin1(kContainerExtension), _clock,
                                        _aes.random(), std::move(fileName));
}

} // namespace quillora

/*
 * Decrypts legacy password ".enc" containers. When the streaming service recognizes the file, that
 * service does the work. Otherwise the whole file is read, its header parsed and its single box
 * opened. The shared _decryptInto writes plaintext to a sink and returns the output name. The two
 * public methods differ only in the helper that supplies the sink, a file or a digest. Both pass
 * every failure through wrapped, so callers see one key.
 */
#include "features/legacy/FileEncryptionLogic.h"

#include "core/integrity/FileValidationService.h"

namespace quillora {

using namespace legacy;

namespace {

const QString kDecryptFailed = QStringLiteral("svc_feat_file_decrypt_failed");

// Runs `work`, reporting any failure under the one key of this reader; the
// failure inside stays the cause and gives the category.
template <typename F>
auto wrapped(F&& work)
{
    try {
        return work();
    } catch (const LocalizedError& e) {
        if (e.key() == kDecryptFailed)
            throw;
        throw LocalizedError::wrapping(kDecryptFailed);
    } catch (...) {
        throw LocalizedError::wrapping(kDecryptFailed);
    }
}

// An invalid result becomes an error with the result's category, and its message is put in the
// {error} parameter.
void check(const FileValidationResult& result)
{
    // These checks report fixed texts, not keys: the text is the whole cause.
    if (!result.isValid)
        throw LocalizedError(result.category, kDecryptFailed, {{QStringLiteral("error"), result.message}});
}

} // namespace

FileEncryptionLogic::FileEncryptionLogic(Random& random, std::optional<QString> outputDirectory,
                                         const crypto::Argon2Params& params)
    : _aes(random, params), _streaming(random, params), _outputDirectory(std::move(outputDirectory))
{
}

OutputName FileEncryptionLogic::_decryptInto(const QString& containerPath, const QString& password,
                                             const Sink& sink, const ProgressFn& progress)
{
    // The password is checked before the path, and both checks come before anything is read.
    check(FileValidationService::validatePassword(password));
    check(FileValidationService::validateForDecryption(containerPath));

    // The streaming layout is tested first. Its reader reports its own progress and supplies the
    // extension.
    if (_streaming.isStreamingEncryptedFile(containerPath)) {
        const StreamingHeader header = _streaming.decryptInto(containerPath, password, sink, progress);
        return outputNameFor(containerPath, header.extension, Kind::enc);
    }

    QByteArray file = readWholeFile(containerPath);
    if (progress)
        progress(0.1);
    const Parsed parsed = parseEnc(file);
    // A file without a salt cannot derive a key, so it is reported as damaged.
    if (!parsed.salt)
        throw LocalizedError::damaged(QStringLiteral("svc_feat_file_decrypt_salt_not_found"));
    const QByteArrayView body = QByteArrayView(file).sliced(parsed.bodyOffset);
    // A body shorter than one box's overhead cannot hold a box. It is rejected before the costly
    // key derivation.
    if (body.size() < kBoxOverhead)
        throw LocalizedError::damaged(QStringLiteral("svc_feat_file_invalid_encrypted_data_length"));
    openBox(_aes, password, parsed.salt, file, parsed.bodyOffset, Kind::enc, sink, progress);
    return outputNameFor(containerPath, parsed.extension, Kind::enc);
}

QString FileEncryptionLogic::decryptFile(const QString& containerPath, const QString& password,
                                         const ProgressFn& progress)
{
    return wrapped([&] {
        return decryptToFile(containerPath, _outputDirectory, _aes.random(),
                             [&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
    });
}

Digest FileEncryptionLogic::decryptFileToDigest(const QString& containerPath, const QString& password,
                                                const ProgressFn& progress)
{
    return wrapped([&] {
        return decryptToDigest([&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
    });
}

} // namespace quillora

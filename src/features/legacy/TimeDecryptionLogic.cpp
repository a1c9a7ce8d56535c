/*
 * Decrypts a ".timeenc" container only when a trusted clock shows that its unlock time has passed.
 * _decryptInto reads the whole file, checks the header, checks the time, checks the body length,
 * and then opens the box into whatever sink it is given. decryptFile and decryptFileToDigest
 * differ only in the sink they wrap around it, so both go through the time check.
 */
#include "features/legacy/TimeDecryptionLogic.h"

#include "core/text/LocalizedError.h"

namespace quillora {

using namespace legacy;

TimeDecryptionLogic::TimeDecryptionLogic(Random& random, TrustedTimeSource& trustedTime,
                                         std::optional<QString> outputDirectory, const crypto::Argon2Params& params)
    : _aes(random, params), _trustedTime(trustedTime), _outputDirectory(std::move(outputDirectory))
{
}

qint64 TimeDecryptionLogic::readUnlockTime(const QString& containerPath) const
{
    // The same condition carries another key in _decryptInto
    // ("invalid_file_format_header_not_found"), so reading the time and decrypting report a
    // missing header differently.
    const Parsed parsed =
        parseTimeLock(readWholeFile(containerPath), "svc_feat_file_invalid_format_header_missing");
    if (!parsed.unlockMs)
        throw LocalizedError::damaged(QStringLiteral("unlock_time_not_found"));
    return *parsed.unlockMs;
}

OutputName TimeDecryptionLogic::_decryptInto(const QString& containerPath, const QString& password,
                                             const Sink& sink, const ProgressFn& progress)
{
    QByteArray file = readWholeFile(containerPath);
    const Parsed parsed = parseTimeLock(file, "invalid_file_format_header_not_found");
    if (!parsed.hasExtension)
        throw LocalizedError::damaged(QStringLiteral("file_extension_not_found"));
    if (!parsed.unlockMs)
        throw LocalizedError::damaged(QStringLiteral("unlock_time_not_found"));

    const TrustedTimeResult now = _trustedTime.getTrustedNow(TimeTrustProfile::balanced, false);
    // The check refuses when the time is not trusted or when no reliable time came back, and it
    // throws the error that the result itself describes.
    if (!now.isTrusted || !now.reliableTimeUsed)
        throw now.toError();
    // The comparison is strict, so the exact unlock millisecond already opens: with unlockMs 1000,
    // a now of 999 is refused and 1000 passes.
    if (now.reliableTimeUsed->toMSecsSinceEpoch() < *parsed.unlockMs) {
        // Outside the ISO range the message shows the raw millisecond count.
        const QString when = unlockTimeText(*parsed.unlockMs).value_or(QString::number(*parsed.unlockMs));
        throw LocalizedError::refused(QStringLiteral("svc_feat_time_file_locked"), {{QStringLiteral("time"), when}});
    }
    if (progress)
        progress(0.1);

    const QByteArrayView body = QByteArrayView(file).sliced(parsed.bodyOffset);
    // A body shorter than the nonce plus MAC is refused before the costly key derivation starts.
    if (body.size() < kBoxOverhead)
        throw LocalizedError::damaged(QStringLiteral("invalid_encrypted_data"));
    // The password exactly as entered: these files were never trimmed.
    openBox(_aes, password, parsed.salt, file, parsed.bodyOffset, Kind::timeenc, sink, progress);
    // The name comes from the path and from parsed, not from `file`, which openBox has wiped by
    // now.
    return outputNameFor(containerPath, parsed.extension, Kind::timeenc);
}

QString TimeDecryptionLogic::decryptFile(const QString& containerPath, const QString& password,
                                         const ProgressFn& progress)
{
    // The lambda captures by reference, which holds because decryptToFile calls it before
    // returning.
    return decryptToFile(containerPath, _outputDirectory, _aes.random(),
                         [&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
}

Digest TimeDecryptionLogic::decryptFileToDigest(const QString& containerPath, const QString& password,
                                                const ProgressFn& progress)
{
    return decryptToDigest([&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
}

} // namespace quillora

/*
 * Keeps the app lock's switch, PIN record and wrong-PIN counter in the credential store under one
 * namespace. A new PIN is stored as an Argon2id record with a fresh random salt. Verification
 * accepts that record or the older hex form, and a right PIN in the older form rewrites it as
 * Argon2id. checkPin wraps verification in a throttle: it refuses while a stored wall-clock
 * deadline lies ahead, clears the counter on success, and on failure raises it and writes a new
 * deadline.
 */
#include "features/lock/AppLockService.h"

#include "core/crypto/PasswordHasher.h"
#include "core/platform/Clock.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/Random.h"
#include "core/text/LocalizedError.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace quillora {

namespace pin_rules {

QString problem(const QString& pin)
{
    // The same trimmed text is what gets hashed, so " 1234 " and "1234" match the same record.
    const QString t = pin.trimmed();
    if (t.isEmpty())
        return QStringLiteral("app_lock_pin_required");
    // Anchored at both ends: "12345" passes, while "123", "123456789" or "12a4" all give the
    // length key.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{4,8}$"));
    if (!digits.match(t).hasMatch())
        return QStringLiteral("app_lock_pin_length");
    return {};
}

} // namespace pin_rules

namespace pin_throttle {

qint64 waitAfter(int failures)
{
    // Failures 0 to 4 cost no waiting.
    if (failures < kFreeAttempts)
        return 0;
    // Shift at most far enough to pass the cap, never into overflow.
    const int doublings = std::min(failures - kFreeAttempts, 10);
    // Worked: 5 failures give 30,000 ms, 6 give 60,000, 9 give 480,000, and 10 give 960,000, which
    // is capped to 900,000.
    return std::min(kFirstWaitMs << doublings, kMaxWaitMs);
}

} // namespace pin_throttle

namespace {

constexpr qsizetype kSaltLength = 16;
constexpr auto kRecordBase64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

QString keyOf(const char* key)
{
    return QString::fromLatin1(key);
}

// A PIN record's cost is read back from the store: keep it to what a
// machine can do, so a tampered record cannot make unlocking hang.
bool sane(const crypto::Argon2Params& p)
{
    // Memory must be at least 8 KiB per lane, Argon2's own floor; hash lengths outside 16 to 64
    // bytes are refused too.
    return p.iterations >= 1 && p.iterations <= 16 && p.memoryKiB >= 8 * p.lanes && p.memoryKiB <= 1024 * 1024
           && p.lanes >= 1 && p.lanes <= 16 && p.outputLength >= 16 && p.outputLength <= 64;
}

struct ParsedRecord {
    crypto::Argon2Params params;
    QByteArray salt;
    QByteArray hash;
};

std::optional<QByteArray> decodeField(const QString& text)
{
    // An empty field is refused rather than decoded to an empty salt or hash.
    if (text.isEmpty())
        return std::nullopt;
    // With AbortOnBase64DecodingErrors, any stray character fails the whole field instead of being
    // skipped; the options match how argon2Record writes it.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        kRecordBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>", base64 without padding.
std::optional<ParsedRecord> parseArgon2(const QString& record)
{
    // A record begins with '$', so a well-formed one splits into an empty first part and exactly
    // five more; an extra '$' fails the count.
    const QStringList parts = record.split(QLatin1Char('$'));
    if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != QLatin1String("argon2id")
        || parts[2] != QLatin1String("v=19"))
        return std::nullopt;
    // The digit limits keep each value small enough for toUInt before sane() bounds it further.
    static const QRegularExpression costs(QStringLiteral("^m=([0-9]{1,8}),t=([0-9]{1,3}),p=([0-9]{1,3})$"));
    const QRegularExpressionMatch m = costs.match(parts[3]);
    if (!m.hasMatch())
        return std::nullopt;
    ParsedRecord out;
    out.params.memoryKiB = m.captured(1).toUInt();
    out.params.iterations = m.captured(2).toUInt();
    out.params.lanes = m.captured(3).toUInt();
    const auto salt = decodeField(parts[4]);
    const auto hash = decodeField(parts[5]);
    // A salt shorter than 8 bytes is refused.
    if (!salt || !hash || salt->size() < 8)
        return std::nullopt;
    out.salt = *salt;
    out.hash = *hash;
    // The record holds no output length; it is taken from the stored hash, so a 32-byte hash is
    // re-derived as 32 bytes.
    out.params.outputLength = std::uint32_t(out.hash.size());
    if (!sane(out.params))
        return std::nullopt;
    return out;
}

} // namespace

crypto::Argon2Params AppLockService::pinParams()
{
    return PasswordHasher::passwordParams();
}

AppLockService::AppLockService(CredentialStore& store, Random& random, const Clock& clock, crypto::Argon2Params params)
    : _store(store), _random(random), _clock(clock), _params(params)
{
}

std::optional<QString> AppLockService::_read(const char* key)
{
    return _store.read(QString::fromLatin1(kNamespace), keyOf(key));
}

bool AppLockService::isEnabled()
{
    // A missing key, "false" or any other text all read as off.
    return _read(kEnabledKey).value_or(QString()) == QLatin1String("true");
}

void AppLockService::setEnabled(bool enabled)
{
    _store.write(QString::fromLatin1(kNamespace), keyOf(kEnabledKey),
                 enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

bool AppLockService::hasPin()
{
    // A missing key and an empty stored value both mean no PIN.
    return !_read(kHashKey).value_or(QString()).isEmpty();
}

QString AppLockService::saltText(QByteArrayView salt)
{
    // The salt key uses URL-safe base64 with padding, unlike the record's fields, which use the
    // standard alphabet without padding.
    return QString::fromLatin1(salt.toByteArray().toBase64(QByteArray::Base64UrlEncoding));
}

QString AppLockService::argon2Record(const QString& pin, QByteArrayView salt, const crypto::Argon2Params& params)
{
    QByteArray secret = pin.trimmed().toUtf8();
    const crypto::WipeOnExit wipeSecret(secret);
    QByteArray hash = crypto::argon2id(secret, salt, params);
    const crypto::WipeOnExit wipeHash(hash);
    // The record carries its own cost and salt, so matches() can verify it later even if pinParams
    // changes.
    return QStringLiteral("$argon2id$v=19$m=%1,t=%2,p=%3$%4$%5")
        .arg(params.memoryKiB)
        .arg(params.iterations)
        .arg(params.lanes)
        .arg(QString::fromLatin1(salt.toByteArray().toBase64(kRecordBase64)),
             QString::fromLatin1(hash.toBase64(kRecordBase64)));
}

QString AppLockService::legacyRecord(const QString& pin, const QString& saltText)
{
    // The salt text goes in as stored, not decoded; toHex gives lowercase digits, the form
    // isLegacyRecord requires.
    return QString::fromLatin1(crypto::sha256((saltText + QLatin1Char(':') + pin.trimmed()).toUtf8()).toHex());
}

bool AppLockService::isLegacyRecord(const QString& record)
{
    // Exactly 64 lowercase hex digits; anything else is handled as an Argon2id record.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(record).hasMatch();
}

bool AppLockService::matches(const QString& pin, const QString& record, const QString& saltText)
{
    // Text that is not a valid PIN never matches, so no hash is computed for it.
    if (pin_rules::problem(pin).size())
        return false;
    if (isLegacyRecord(record)) {
        // An older record cannot be checked without its salt.
        if (saltText.isEmpty())
            return false;
        return crypto::constantTimeEquals(legacyRecord(pin, saltText).toLatin1(), record.toLatin1());
    }
    // An unparsable or out-of-bounds record matches no PIN.
    const std::optional<ParsedRecord> parsed = parseArgon2(record);
    if (!parsed)
        return false;
    crypto::Argon2Params params = parsed->params;
    params.threads = 0;
    QByteArray secret = pin.trimmed().toUtf8();
    const crypto::WipeOnExit wipeSecret(secret);
    QByteArray hash = crypto::argon2id(secret, parsed->salt, params);
    const crypto::WipeOnExit wipeHash(hash);
    return crypto::constantTimeEquals(hash, parsed->hash);
}

void AppLockService::_writeRecord(const QString& pin)
{
    // Sixteen fresh random bytes on every write, so the same PIN gives a different record each
    // time.
    const QByteArray salt = crypto::randomBytes(_random, kSaltLength);
    const QString ns = QString::fromLatin1(kNamespace);
    // Salt first, as readers of the older form expect.
    _store.write(ns, keyOf(kSaltKey), saltText(salt));
    // The Argon2id record embeds its own salt; the separate salt key is only read by the older
    // form.
    _store.write(ns, keyOf(kHashKey), argon2Record(pin, salt, _params));
}

void AppLockService::setPin(const QString& pin)
{
    const QString problem = pin_rules::problem(pin);
    if (!problem.isEmpty())
        throw LocalizedError::usage(problem);
    _writeRecord(pin);
}

bool AppLockService::verifyPin(const QString& pin)
{
    const std::optional<QString> record = _read(kHashKey);
    // With no record, nothing matches and no rewrite happens.
    if (!record || record->isEmpty())
        return false;
    const QString salt = _read(kSaltKey).value_or(QString());
    if (isLegacyRecord(*record) && salt.isEmpty())
        return false;
    if (!matches(pin, *record, salt))
        return false;
    // Only after a right PIN can the older record be replaced, since the PIN is needed to build
    // the new one; this also writes a new salt.
    if (isLegacyRecord(*record)) {
        try {
            _writeRecord(pin);
        } catch (const std::exception&) {
            // The older record still opens; the upgrade waits for the next time.
        }
    }
    return true;
}

int AppLockService::failedAttempts()
{
    bool ok = false;
    const int n = _read(kFailuresKey).value_or(QString()).toInt(&ok);
    // A missing, non-numeric, zero or negative count reads as 0.
    return ok && n > 0 ? n : 0;
}

qint64 AppLockService::remainingWaitMs()
{
    const int failures = failedAttempts();
    // Below five failures the stored deadline is never read.
    const qint64 longest = pin_throttle::waitAfter(failures);
    if (longest == 0)
        return 0;
    bool ok = false;
    const qint64 until = _read(kWaitUntilKey).value_or(QString()).toLongLong(&ok);
    // A missing or unreadable deadline means waiting the full length for the current count.
    if (!ok)
        return longest;
    // A wall clock set back never stretches the wait past its own length.
    return std::clamp(until - _clock.nowMillis(), qint64(0), longest);
}

PinCheck AppLockService::checkPin(const QString& pin)
{
    const qint64 waiting = remainingWaitMs();
    // While waiting, the PIN is not hashed and the counter does not rise.
    if (waiting > 0)
        return {PinCheck::Outcome::waiting, waiting};
    const QString ns = QString::fromLatin1(kNamespace);
    if (verifyPin(pin)) {
        // A right PIN clears both the count and the deadline.
        _store.remove(ns, keyOf(kFailuresKey));
        _store.remove(ns, keyOf(kWaitUntilKey));
        return {PinCheck::Outcome::right, 0};
    }
    // Example: the fourth wrong PIN stores 4 with no deadline; the fifth stores 5 and a deadline
    // 30,000 ms from now.
    const int failures = failedAttempts() + 1;
    const qint64 wait = pin_throttle::waitAfter(failures);
    _store.write(ns, keyOf(kFailuresKey), QString::number(failures));
    if (wait > 0)
        _store.write(ns, keyOf(kWaitUntilKey), QString::number(_clock.nowMillis() + wait));
    return {PinCheck::Outcome::wrong, wait};
}

} // namespace quillora

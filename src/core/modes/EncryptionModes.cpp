/*
 * Maps the decryption and encryption mode enums to and from their stored names, and builds the
 * translated catalogue record for each protection level. keysFor holds one static table of
 * translation keys per mode. getInfo looks each of those keys up through L::get and adds the icon,
 * the speed and security marks and the time estimate. getAllModes lists the three levels in order,
 * and toEncryptionParams turns a record's mode into the flag map passed on.
 */
#include "core/modes/EncryptionModes.h"

#include "core/text/Localization.h"

namespace quillora {

QString decryptionModeName(DecryptionMode mode)
{
    // Any value other than and_ is named "or", so the two names cover both enum values.
    return mode == DecryptionMode::and_ ? QStringLiteral("and") : QStringLiteral("or");
}

std::optional<DecryptionMode> decryptionModeFromName(const QString& name)
{
    if (name == QLatin1String("and"))
        return DecryptionMode::and_;
    if (name == QLatin1String("or"))
        return DecryptionMode::or_;
    return std::nullopt;
}

DecryptionMode storedDecryptionMode(const QString& name)
{
    // Unlike decryptionModeFromName this never fails: an empty or unknown name falls back to or,
    // and so does "AND" in capitals, since the comparison is case-sensitive.
    return name == QLatin1String("and") ? DecryptionMode::and_ : DecryptionMode::or_;
}

QString encryptionModeName(EncryptionMode mode)
{
    // Cases without a return break out to the shared "maximum" after the switch, so an
    // out-of-range value also yields "maximum" and the function always returns.
    switch (mode) {
    case EncryptionMode::fast:
        return QStringLiteral("fast");
    case EncryptionMode::reliable:
        return QStringLiteral("reliable");
    case EncryptionMode::maximum:
        break;
    }
    return QStringLiteral("maximum");
}

const EncryptionModeInfo::Keys& EncryptionModeInfo::keysFor(EncryptionMode mode)
{
    // Function-local statics are built once, on the first call, and live for the program, which is
    // what lets the function return a reference; the keys are plain literals, not yet translated.
    static const Keys kFast{"mode_fast_name",
                            "mode_fast_subtitle",
                            "mode_fast_description",
                            {"use_personal_photos", "use_regular_docs", "use_correspondence", "use_backups"},
                            {"algo_aes256", "algo_pbkdf2_10k"}};
    static const Keys kReliable{"mode_reliable_name",
                                "mode_reliable_subtitle",
                                "mode_reliable_description",
                                {"use_financial_docs", "use_passwords", "use_contracts", "use_business_data"},
                                {"algo_aes256_double", "algo_pbkdf2_150k", "algo_unique_salt"}};
    static const Keys kMaximum{"mode_maximum_name",
                               "mode_maximum_subtitle",
                               "mode_maximum_description",
                               {"use_critical_data", "use_corporate_secrets", "use_financial_docs",
                                "use_business_data"},
                               {"algo_argon2id", "algo_pbkdf2_500k", "algo_aes256_gcm", "algo_chacha20", "algo_tpm",
                                "algo_hardware_binding", "algo_ed25519"}};
    // As in encryptionModeName, maximum and any unknown value fall through to kMaximum.
    switch (mode) {
    case EncryptionMode::fast:
        return kFast;
    case EncryptionMode::reliable:
        return kReliable;
    case EncryptionMode::maximum:
        break;
    }
    return kMaximum;
}

EncryptionModeInfo EncryptionModeInfo::getInfo(EncryptionMode mode)
{
    const QString zap = QString::fromUtf8("⚡");
    const QString shield = QString::fromUtf8("\xF0\x9F\x9B\xA1\xEF\xB8\x8F"); // U+1F6E1 U+FE0F
    const Keys& keys = keysFor(mode);
    EncryptionModeInfo info;
    info.mode = mode;
    // Texts are looked up on each call and stored in the record as plain strings.
    info.name = L::get(QLatin1String(keys.name));
    info.subtitle = L::get(QLatin1String(keys.subtitle));
    info.description = L::get(QLatin1String(keys.description));
    for (const char* key : keys.useCases)
        info.useCases << L::get(QLatin1String(key));
    for (const char* key : keys.algorithms)
        info.algorithms << L::get(QLatin1String(key));
    // The marks run opposite ways: fast gets three speed marks and one shield, maximum one speed
    // mark and three shields; timeFor100Mb is a fixed figure per level, not a measurement.
    switch (mode) {
    case EncryptionMode::fast:
        info.icon = QString::fromUtf8("🔵");
        info.speedMark = zap.repeated(3);
        info.securityMark = shield;
        info.timeFor100Mb = std::chrono::seconds(3);
        break;
    case EncryptionMode::reliable:
        info.icon = QString::fromUtf8("🔶");
        info.speedMark = zap.repeated(2);
        info.securityMark = shield.repeated(2);
        info.timeFor100Mb = std::chrono::seconds(5);
        break;
    case EncryptionMode::maximum:
        info.icon = QString::fromUtf8("🔴");
        info.speedMark = zap;
        info.securityMark = shield.repeated(3);
        info.timeFor100Mb = std::chrono::seconds(15);
        break;
    }
    return info;
}

QList<EncryptionModeInfo> EncryptionModeInfo::getAllModes()
{
    return {getInfo(EncryptionMode::fast), getInfo(EncryptionMode::reliable), getInfo(EncryptionMode::maximum)};
}

QVariantMap EncryptionModeInfo::toEncryptionParams() const
{
    // Only fast and reliable return early; maximum and any unknown value fall to the map with
    // militaryGrade true. Each map holds militaryGrade plus one flag of its own.
    switch (mode) {
    case EncryptionMode::fast:
        return {{QStringLiteral("militaryGrade"), false}, {QStringLiteral("useStandardAES"), true}};
    case EncryptionMode::reliable:
        return {{QStringLiteral("militaryGrade"), false}, {QStringLiteral("useDoubleEncryption"), true}};
    case EncryptionMode::maximum:
        break;
    }
    return {{QStringLiteral("militaryGrade"), true}, {QStringLiteral("useEnhancedGPS"), true}};
}

} // namespace quillora

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace quillora {

enum class EncryptionMode { fast, reliable, maximum };

// How the conditions of a file combine: every one must hold, or any one
// suffices. The one and/or type of the program: the combined reader, the
// capsule format and the screens' condition choice all use it. "and" and
// "or" are C++ keywords, hence the trailing underscore; their stored names
// are "and" and "or".
enum class DecryptionMode { and_, or_ };

QString decryptionModeName(DecryptionMode mode);
// "and" or "or" exactly; anything else is nothing.
std::optional<DecryptionMode> decryptionModeFromName(const QString& name);
// How stored modes are read back: "and" gives and; anything else, a missing
// mode included, gives or.
DecryptionMode storedDecryptionMode(const QString& name);

QString encryptionModeName(EncryptionMode mode);

// One entry of the protection-level catalogue. Texts are already translated
// when the record is built.
struct EncryptionModeInfo {
    EncryptionMode mode = EncryptionMode::fast;
    QString name;
    QString subtitle;
    QString description;
    QString icon;
    QString speedMark;
    QString securityMark;
    QStringList useCases;
    QStringList algorithms;
    std::chrono::seconds timeFor100Mb{0};

    static EncryptionModeInfo getInfo(EncryptionMode mode);
    // fast, reliable, maximum.
    static QList<EncryptionModeInfo> getAllModes();
    // The flags handed to the containers; they read only "militaryGrade".
    QVariantMap toEncryptionParams() const;

    // The translation keys behind the texts, for tests and screens.
    struct Keys {
        const char* name;
        const char* subtitle;
        const char* description;
        QList<const char*> useCases;
        QList<const char*> algorithms;
    };
    static const Keys& keysFor(EncryptionMode mode);
};

} // namespace quillora

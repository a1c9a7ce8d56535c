/*
 * Turns capsule enums into their stored names and back, reduces a protection to condition bits and
 * an operator, and builds file-backed attachments.
 */
#include "features/capsule/CapsuleTypes.h"

#include "core/codec/FileRead.h"

#include <QFile>

#include <array>

namespace quillora {
namespace {

// Must list names in the order of CapsuleVisualType's enumerators, because the enum value indexes
// this array.
constexpr std::array<const char*, 9> kVisualTypeNames{"document", "photo", "ticket", "secret", "time",
                                                      "geo",      "proof", "message", "custom"};

} // namespace

CapsuleAttachment CapsuleAttachment::fromFile(const QString& name, const QString& path)
{
    QFile file(path);
    // The file is opened only to prove it is readable and to record its size; no bytes are read,
    // so bytes stays empty and contentSize reports sourceSize.
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, file.errorString());
    CapsuleAttachment a;
    a.name = name;
    a.sourcePath = path;
    a.sourceSize = file.size();
    return a;
}

CapsulePolicySummary CapsuleProtection::toSummary() const
{
    int mask = 0;
    if (usesPassword())
        mask |= capsule_bits::kPassword;
    if (usesTime())
        mask |= capsule_bits::kTime;
    if (usesGeo())
        mask |= capsule_bits::kGeo;
    if (usesVisual())
        mask |= capsule_bits::kImages;
    // op is 0 only when no condition is set; otherwise it follows the mode even for a single
    // condition. A password alone with or_ gives {1, 2}, and a password plus a time with and_
    // gives {3, 1}.
    return {mask, mask == 0 ? 0 : (mode == DecryptionMode::and_ ? 1 : 2)};
}

QString capsuleVisualTypeName(CapsuleVisualType type)
{
    return QString::fromLatin1(kVisualTypeNames[static_cast<size_t>(type)]);
}

CapsuleVisualType capsuleVisualTypeFromName(const QString& name)
{
    for (size_t i = 0; i < kVisualTypeNames.size(); ++i)
        if (name == QLatin1String(kVisualTypeNames[i]))
            return static_cast<CapsuleVisualType>(i);
    return CapsuleVisualType::document;
}

QString capsuleDirectionName(CapsuleDirection direction)
{
    return direction == CapsuleDirection::inbox ? QStringLiteral("inbox") : QStringLiteral("outbox");
}

CapsuleDirection capsuleDirectionFromName(const QString& name)
{
    return name == QLatin1String("inbox") ? CapsuleDirection::inbox : CapsuleDirection::outbox;
}

} // namespace quillora

/*
 * Converts the attachment access choice to and from its stored name; both directions use the same
 * two constants, so each written name reads back to its value.
 */
#include "core/unlock/AttachmentsAccess.h"

namespace quillora {
namespace {

constexpr char kInAppOnly[] = "inAppOnly";
constexpr char kAllowSave[] = "allowSave";

} // namespace

QString attachmentsAccessName(CapsuleAttachmentAccess access)
{
    return QString::fromLatin1(access == CapsuleAttachmentAccess::inAppOnly ? kInAppOnly : kAllowSave);
}

CapsuleAttachmentAccess readAttachmentsAccess(const codec::Json& object, CapsuleAttachmentAccess otherwise)
{
    if (!object.is_object())
        return otherwise;
    const auto it = object.find("attachmentsAccess");
    if (it == object.end() || !it->is_string())
        return otherwise;
    // The comparison is exact and case-sensitive: "inapponly" gives otherwise.
    const std::string& name = it->get_ref<const std::string&>();
    if (name == kInAppOnly)
        return CapsuleAttachmentAccess::inAppOnly;
    if (name == kAllowSave)
        return CapsuleAttachmentAccess::allowSave;
    return otherwise;
}

} // namespace quillora

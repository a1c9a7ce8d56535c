#pragma once

#include "core/codec/CompactJson.h"

#include <QString>

namespace quillora {

// What the recipient may do with what a file opens to: view it inside the
// program only, or also save it. The capsule names it; the simple and
// combined containers store the same member ("attachmentsAccess").
enum class CapsuleAttachmentAccess { inAppOnly, allowSave };

// "inAppOnly" or "allowSave".
QString attachmentsAccessName(CapsuleAttachmentAccess access);

// The one reading of a stored "attachmentsAccess": each of the two names
// gives its value; anything else (absent, null, another text or type) gives
// `otherwise`. Files are read with allowSave, so only the exact "inAppOnly"
// restricts; the capsule templates pass inAppOnly.
CapsuleAttachmentAccess readAttachmentsAccess(const codec::Json& object,
                                              CapsuleAttachmentAccess otherwise = CapsuleAttachmentAccess::allowSave);

} // namespace quillora

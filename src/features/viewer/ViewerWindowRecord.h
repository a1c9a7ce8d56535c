#pragma once

#include "core/content/DecryptedFileData.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <optional>

namespace quillora {

// What a viewer window shows: the file (always marked secure) and when the
// window must close itself.
struct ViewerWindowRequest {
    DecryptedFileData file;
    std::optional<QDateTime> endTime;
};

// Reads the viewer window's record:
// {"data":[bytes],"fileName":..,"fileExtension":..|null,"allowExport":bool|null,"endTime":ISO-8601|null}.
// nullopt for an empty or unreadable record, and for an "allowExport" or
// "endTime" of the wrong kind: a window must never export or outlive its end
// time because a value was misread.
std::optional<ViewerWindowRequest> parseViewerWindowRecord(QByteArrayView json);

QByteArray buildViewerWindowRecord(const DecryptedFileData& file, const std::optional<QDateTime>& endTime = {});

// The auto-close timer is armed for at most this long and then looks at the
// clock again, so far end times, suspends and clock changes are all met.
inline constexpr qint64 kAutoCloseStepMs = 30000;
// How long to wait now before closing (0: close at once) or before looking again.
qint64 autoCloseDelayMs(qint64 nowMs, qint64 endMs);

} // namespace quillora

/*
 * Converts a viewer window's request to and from the secondary-window record and works out how
 * long the auto-close timer waits. Parsing rejects the whole record if any field is in doubt, and
 * a parsed file is always marked secure.
 */
#include "features/viewer/ViewerWindowRecord.h"

#include "core/codec/IsoTime.h"
#include "core/platform/SecondaryWindowRecord.h"

#include <algorithm>

namespace quillora {

std::optional<ViewerWindowRequest> parseViewerWindowRecord(QByteArrayView text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    auto record = parseSecondaryWindowRecord(text);
    // dataValid and accessValid report fields of the wrong kind; either one being false rejects
    // the record.
    if (!record || !record->dataValid || !record->accessValid)
        return std::nullopt;
    ViewerWindowRequest request;
    if (record->endTime) {
        const auto end = codec::IsoTime::parse(*record->endTime);
        // An end time that does not parse rejects the record, so no window runs without its limit.
        if (!end)
            return std::nullopt;
        request.endTime = end->toDateTime();
    }
    request.file = DecryptedFileData::make(std::move(record->data), record->fileExtension, record->fileName, true,
                                           record->allowExport.value_or(true));
    return request;
}

QByteArray buildViewerWindowRecord(const DecryptedFileData& file, const std::optional<QDateTime>& endTime)
{
    SecondaryWindowRecord record;
    record.data = file.data;
    record.fileName = file.fileName;
    record.fileExtension = file.fileExtension;
    record.allowExport = file.allowExport;
    if (endTime)
        record.endTime = codec::IsoTime::fromDateTime(*endTime).toUtc().toIsoString();
    return buildSecondaryWindowRecord(record);
}

qint64 autoCloseDelayMs(qint64 nowMs, qint64 endMs)
{
    // With the end 45 s away this waits 30000 ms and then checks again; once the end has passed it
    // returns 0, so the window closes at once.
    return std::clamp<qint64>(endMs - nowMs, 0, kAutoCloseStepMs);
}

} // namespace quillora

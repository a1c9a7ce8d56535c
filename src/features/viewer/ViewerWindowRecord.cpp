#include "features/viewer/ViewerWindowRecord.h"

#include "core/codec/IsoTime.h"
#include "core/platform/SecondaryWindowRecord.h"

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using json = nlohmann::json;

// Picks the top-level "allowExport" and "endTime" out of the record without
// building a tree (the byte list may be hundreds of megabytes long).
class ViewerKeysSax : public nlohmann::json_sax<json> {
public:
    std::optional<bool> allowExport;
    std::optional<QString> endTime;
    bool wrongKind = false;

    bool null() override { return true; }
    bool boolean(bool v) override
    {
        if (atTop("allowExport"))
            allowExport = v;
        else
            other();
        return true;
    }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& v) override
    {
        if (atTop("endTime"))
            endTime = QString::fromStdString(v);
        else
            other();
        return true;
    }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        if (_depth == 1)
            _key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool atTop(const char* name) const { return _depth == 1 && _key == name; }
    bool other()
    {
        if (atTop("allowExport") || atTop("endTime"))
            wrongKind = true;
        return true;
    }
    bool open()
    {
        other();
        ++_depth;
        return true;
    }
    bool close()
    {
        --_depth;
        return true;
    }

    int _depth = 0;
    std::string _key;
};

} // namespace

std::optional<ViewerWindowRequest> parseViewerWindowRecord(QByteArrayView text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    auto record = parseSecondaryWindowRecord(text);
    if (!record || !record->dataValid)
        return std::nullopt;
    ViewerKeysSax keys;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!json::sax_parse(begin, begin + text.size(), &keys) || keys.wrongKind)
        return std::nullopt;
    ViewerWindowRequest request;
    if (keys.endTime) {
        const auto end = codec::IsoTime::parse(*keys.endTime);
        if (!end)
            return std::nullopt;
        request.endTime = end->toDateTime();
    }
    request.file = DecryptedFileData::make(std::move(record->data), record->fileExtension, record->fileName, true,
                                           keys.allowExport.value_or(true));
    return request;
}

QByteArray buildViewerWindowRecord(const DecryptedFileData& file, const std::optional<QDateTime>& endTime)
{
    SecondaryWindowRecord record;
    record.data = file.data;
    record.fileName = file.fileName;
    record.fileExtension = file.fileExtension;
    QByteArray out = buildSecondaryWindowRecord(record);
    out.chop(1);  // the closing brace
    out.append(",\"allowExport\":").append(file.allowExport ? "true" : "false");
    if (endTime)
        out.append(",\"endTime\":")
            .append(json(codec::IsoTime::fromDateTime(*endTime).toUtc().toIsoString().toStdString()).dump());
    out.append('}');
    return out;
}

qint64 autoCloseDelayMs(qint64 nowMs, qint64 endMs)
{
    return std::clamp<qint64>(endMs - nowMs, 0, kAutoCloseStepMs);
}

} // namespace quillora

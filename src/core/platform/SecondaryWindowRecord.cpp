#include "core/platform/SecondaryWindowRecord.h"

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using json = nlohmann::json;

class RecordSax : public nlohmann::json_sax<json> {
public:
    explicit RecordSax(SecondaryWindowRecord& r) : _r(r) {}

    bool null() override { return scalar(); }
    bool boolean(bool v) override
    {
        if (_depth == 1 && _key == "allowExport")
            _r.allowExport = v;
        else
            wrongAccessKind();
        return scalar();
    }
    bool number_integer(number_integer_t v) override { return byte(v); }
    bool number_unsigned(number_unsigned_t v) override { return byte(static_cast<number_integer_t>(v)); }
    bool number_float(number_float_t, const string_t&) override
    {
        wrongAccessKind();
        if (inData())
            _r.dataValid = false;
        return scalar();
    }
    bool string(string_t& v) override
    {
        if (_depth == 1) {
            const QString text = QString::fromStdString(v);
            if (_key == "mode")
                _r.mode = text;
            else if (_key == "fileName")
                _r.fileName = text;
            else if (_key == "fileExtension")
                _r.fileExtension = text;
            else if (_key == "originalEncryptedPath")
                _r.originalEncryptedPath = text;
            else if (_key == "endTime")
                _r.endTime = text;
            else
                wrongAccessKind();
        } else if (inData()) {
            _r.dataValid = false;
        }
        return true;
    }
    bool binary(binary_t&) override
    {
        wrongAccessKind();
        return scalar();
    }
    bool start_object(std::size_t) override
    {
        wrongAccessKind();
        if (_depth == 0)
            _rootIsObject = true;
        else if (inData())
            _r.dataValid = false;
        ++_depth;
        return true;
    }
    bool end_object() override
    {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        wrongAccessKind();
        if (inData())
            _r.dataValid = false;
        if (_depth == 1 && _key == "data")
            _dataDepth = 2;
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        if (_depth == 1)
            _dataDepth = -1;
        return true;
    }
    bool key(string_t& k) override
    {
        if (_depth == 1)
            _key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool rootIsObject() const { return _rootIsObject; }

private:
    bool inData() const { return _depth == _dataDepth; }
    bool scalar()
    {
        if (inData())
            _r.dataValid = false;
        return true;
    }
    // A value of any other kind under "allowExport" or "endTime".
    void wrongAccessKind()
    {
        if (_depth == 1 && (_key == "allowExport" || _key == "endTime"))
            _r.accessValid = false;
    }
    bool byte(number_integer_t v)
    {
        wrongAccessKind();
        if (inData()) {
            if (v < 0 || v > 255)
                _r.dataValid = false;
            else
                _r.data.append(static_cast<char>(v));
        }
        return true;
    }

    SecondaryWindowRecord& _r;
    int _depth = 0;
    int _dataDepth = -1;
    std::string _key;
    bool _rootIsObject = false;
};

} // namespace

std::optional<SecondaryWindowRecord> parseSecondaryWindowRecord(QByteArrayView text)
{
    SecondaryWindowRecord record;
    RecordSax sax(record);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    const bool ok = json::sax_parse(begin, begin + text.size(), &sax);
    if (!ok || !sax.rootIsObject())
        return std::nullopt;
    return record;
}

QByteArray buildSecondaryWindowRecord(const SecondaryWindowRecord& record)
{
    QByteArray out;
    out.reserve(record.data.size() * 4 + 256);
    out.append('{');
    if (record.mode)
        out.append("\"mode\":").append(json(record.mode->toStdString()).dump()).append(',');
    out.append("\"data\":[");
    for (qsizetype i = 0; i < record.data.size(); ++i) {
        if (i)
            out.append(',');
        out.append(QByteArray::number(static_cast<unsigned char>(record.data[i])));
    }
    out.append("],\"fileName\":").append(json(record.fileName.toStdString()).dump());
    out.append(",\"fileExtension\":").append(json(record.fileExtension.toStdString()).dump());
    if (record.originalEncryptedPath)
        out.append(",\"originalEncryptedPath\":").append(json(record.originalEncryptedPath->toStdString()).dump());
    if (record.allowExport)
        out.append(",\"allowExport\":").append(*record.allowExport ? "true" : "false");
    if (record.endTime)
        out.append(",\"endTime\":").append(json(record.endTime->toStdString()).dump());
    out.append('}');
    return out;
}

} // namespace quillora

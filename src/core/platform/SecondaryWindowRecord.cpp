/*
 * Reads and writes the JSON content record of a secondary window. Parsing streams nlohmann SAX
 * events into RecordSax, which fills a SecondaryWindowRecord as they arrive. It tracks nesting
 * depth and the last top-level key, and appends each byte of "data" through appendWiping. A value
 * of the wrong kind lowers dataValid or accessValid instead of failing. Only a syntax error or a
 * root that is not an object makes parsing return nullopt. Building writes the other fields as
 * escaped JSON around the decimal byte list.
 */
#include "core/platform/SecondaryWindowRecord.h"

#include "core/platform/WipedMemory.h"

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using json = nlohmann::json;

// Depth counts open containers. The root object is depth 1, so top-level members are seen at depth
// 1 and the elements of "data" at depth 2. Nested keys are ignored, so _key keeps naming the
// top-level member while its nested content is read.
class RecordSax : public nlohmann::json_sax<json> {
public:
    explicit RecordSax(SecondaryWindowRecord& r) : _r(r) {}

    // A null never calls wrongAccessKind, so it is accepted under allowExport and endTime and
    // leaves them absent; inside "data" it marks the bytes invalid.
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
    // An unsigned value too large for the signed type falls outside 0..255 after the cast as well,
    // so it is rejected like any value over 255.
    bool number_unsigned(number_unsigned_t v) override { return byte(static_cast<number_integer_t>(v)); }
    bool number_float(number_float_t, const string_t&) override
    {
        wrongAccessKind();
        if (inData())
            _r.dataValid = false;
        return scalar();
    }
    // A later duplicate key overwrites the earlier text. A string under allowExport marks the
    // access fields invalid, and under other unknown keys it is ignored.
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
    // The kind checks run before the depth grows, so they still see the member's own key at depth
    // 1; e.g. "allowExport":{} sets accessValid false.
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
        // Only an array directly under "data" opens the byte level. An array nested inside it is
        // caught by inData above first and counts as invalid data.
        if (_depth == 1 && _key == "data")
            _dataDepth = 2;
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        // Any array closing back at depth 1 ends the byte level, so values after "data" are never
        // taken as bytes.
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
    // Returning false stops sax_parse, which returns false, and the partly filled record is
    // dropped.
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
    void append(char c) { appendWiping(_r.data, QByteArrayView(&c, 1)); }
    // For example 200 inside "data" appends one byte, while 256 or -1 appends nothing and sets
    // dataValid false. A second "data" key appends its bytes after the first's.
    bool byte(number_integer_t v)
    {
        wrongAccessKind();
        if (inData()) {
            if (v < 0 || v > 255)
                _r.dataValid = false;
            else
                append(static_cast<char>(v));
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
    // sax_parse runs in strict mode by default, so any text after the root object is also a parse
    // error.
    const bool ok = json::sax_parse(begin, begin + text.size(), &sax);
    if (!ok || !sax.rootIsObject())
        return std::nullopt;
    return record;
}

SecondaryWindowRecord::~SecondaryWindowRecord()
{
    wipeBytes(data);
}

QByteArray buildSecondaryWindowRecord(const SecondaryWindowRecord& record)
{
    // The texts around the bytes are built first, so the one buffer is sized
    // once and never moves (a move would leave the plaintext behind unwiped).
    QByteArray head("{");
    if (record.mode)
        head.append("\"mode\":").append(json(record.mode->toStdString()).dump()).append(',');
    head.append("\"data\":[");
    QByteArray tail("],\"fileName\":");
    tail.append(json(record.fileName.toStdString()).dump());
    tail.append(",\"fileExtension\":").append(json(record.fileExtension.toStdString()).dump());
    if (record.originalEncryptedPath)
        tail.append(",\"originalEncryptedPath\":").append(json(record.originalEncryptedPath->toStdString()).dump());
    if (record.allowExport)
        tail.append(",\"allowExport\":").append(*record.allowExport ? "true" : "false");
    if (record.endTime)
        tail.append(",\"endTime\":").append(json(record.endTime->toStdString()).dump());
    tail.append('}');

    QByteArray out;
    // At most "255," a byte.
    out.reserve(head.size() + record.data.size() * 4 + tail.size());
    out.append(head);
    char digits[4];
    for (qsizetype i = 0; i < record.data.size(); ++i) {
        // Digits are written without leading zeros: 200 gives '2','0','0', 42 gives '4','2' and 7
        // gives '7'. A comma goes before every byte but the first, so {7,42,200} becomes 7,42,200.
        unsigned value = static_cast<unsigned char>(record.data[i]);
        int n = 0;
        if (i)
            digits[n++] = ',';
        if (value >= 100)
            digits[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            digits[n++] = static_cast<char>('0' + value / 10 % 10);
        digits[n++] = static_cast<char>('0' + value % 10);
        out.append(digits, n);
    }
    out.append(tail);
    return out;
}

} // namespace quillora

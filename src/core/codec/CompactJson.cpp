/*
 * Serialises the ordered JSON type into one compact form and parses text from files under depth
 * and member limits. append walks a value recursively, sends strings through the library's strict
 * dumper so that invalid UTF-8 throws, and writes doubles through formatDouble. parseJson runs the
 * library parser with a JsonLimits callback, which throws a JsonLimit carrying a message key; that
 * key becomes a damaged-file LocalizedError. Most opt getters share field, which treats a missing
 * key and null alike, and wrongType for values of another kind.
 */
#include "core/codec/CompactJson.h"

#include "core/codec/DoubleText.h"
#include "core/text/LocalizedError.h"

#include <stdexcept>
#include <vector>

namespace quillora::codec {
namespace {

void appendString(std::string& out, const std::string& text)
{
    try {
        // Dumping a lone string with ensure_ascii off and the strict handler gives its quoted,
        // escaped form with non-ASCII text left raw, and throws on invalid UTF-8.
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw std::invalid_argument("text for JSON is not UTF-8");
    }
}

// Values read from files are at most kMaxJsonDepth deep; what we wrap around
// them adds a few levels. Anything deeper did not come through the parser and
// is refused rather than allowed to exhaust the stack.
constexpr int kMaxWriteDepth = 4 * kMaxJsonDepth;

void append(std::string& out, const Json& value, int depth = 0)
{
    // depth counts the containers entered: with kMaxJsonDepth at 64, the first value reached at
    // depth 257 throws.
    if (depth > kMaxWriteDepth)
        throw std::invalid_argument("value for JSON is nested too deeply");
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        // items() follows ordered_json insertion order, so keys are written in the order they were
        // set.
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            append(out, item, depth + 1);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ',';
            first = false;
            append(out, item, depth + 1);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::number_float:
        // Floats are written by formatDouble instead of the library's own number formatting.
        out += formatDouble(value.get<double>());
        return;
    default:
        // null, booleans and integers have one form only.
        out += value.dump();
        return;
    }
}

const Json* field(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(std::string(key));
    // A key set to null reads the same as a missing key.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(std::string_view key)
{
    throw LocalizedError::damaged(QStringLiteral("svc_codec_json_wrong_type"),
                                  {{QStringLiteral("field"), QString::fromUtf8(key.data(), qsizetype(key.size()))}});
}

} // namespace

std::string dumpCompact(const Json& value)
{
    std::string out;
    append(out, value);
    return out;
}

QByteArray dumpCompactBytes(const Json& value)
{
    const std::string text = dumpCompact(value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

// Thrown out of the parser's callback; turned into the user's error below.
struct JsonLimit {
    // Points at a string literal naming the message key.
    const char* key;
};

// Every value below the limits is copied, compared and written by code that
// recurses once per level, and objects keep their keys in a list that is
// searched on every insert: a stranger's file must not turn either into a
// crash or an hour of work.
class JsonLimits {
public:
    bool operator()(int depth, Json::parse_event_t event, Json&)
    {
        using Event = Json::parse_event_t;
        // The callback receives depth from the parser, and anything beyond kMaxJsonDepth stops
        // parsing at once.
        if (depth > kMaxJsonDepth)
            throw JsonLimit{"svc_codec_json_too_deep"};
        switch (event) {
        case Event::object_start:
            // One counter per open object, so each object is limited on its own, while _total
            // limits the whole document.
            _members.push_back(0);
            break;
        case Event::object_end:
            if (!_members.empty())
                _members.pop_back();
            break;
        case Event::key:
            // Example: the 1025th key of one object, or the 65537th key in the whole document,
            // throws; an empty stack is treated as a limit hit too.
            if (_members.empty() || ++_members.back() > kMaxJsonMembers || ++_total > kMaxJsonTotalMembers)
                throw JsonLimit{"svc_codec_json_too_many_members"};
            break;
        default:
            break;
        }
        // Returning true keeps every parsed value; the callback rejects input only by throwing.
        return true;
    }

private:
    std::vector<int> _members;
    qint64 _total = 0;
};

} // namespace

Json parseJson(std::string_view text)
{
    try {
        // JsonLimit is not a Json::exception, so it reaches its own catch with the key intact.
        return Json::parse(text.begin(), text.end(), JsonLimits());
    } catch (const JsonLimit& limit) {
        throw LocalizedError::damaged(QString::fromLatin1(limit.key));
    } catch (const Json::exception& e) {
        throw LocalizedError::damaged(QStringLiteral("svc_codec_json_invalid"),
                                      {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
}

Json parseJsonObject(std::string_view text)
{
    Json value = parseJson(text);
    // Arrays, strings, numbers, booleans and null at the top level are all refused.
    if (!value.is_object())
        throw LocalizedError::damaged(QStringLiteral("svc_codec_json_not_object"));
    return value;
}

std::optional<QString> optString(const Json& object, std::string_view key)
{
    const Json* v = field(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key);
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<double> optDecimal(const Json& object, std::string_view key)
{
    // Unlike the other getters this does not use field, so a null or another type ends as nullopt
    // instead of throwing.
    const auto it = object.find(std::string(key));
    if (it == object.end())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string())
        return parseDouble(QString::fromStdString(it->get<std::string>()).trimmed());
    return std::nullopt;
}

std::optional<qint64> optInt(const Json& object, std::string_view key)
{
    const Json* v = field(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer()) {
        // Unsigned values above INT64_MAX would wrap in get<qint64>, so they count as the wrong
        // type: 9223372036854775808 throws.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            wrongType(key);
        return v->get<qint64>();
    }
    // Floats, including 65536.0, and every non-number end here.
    wrongType(key);
}

std::optional<bool> optBool(const Json& object, std::string_view key)
{
    const Json* v = field(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key);
    return v->get<bool>();
}

std::optional<double> optDouble(const Json& object, std::string_view key)
{
    const Json* v = field(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        wrongType(key);
    // Integers are accepted as well and converted to double.
    return v->get<double>();
}

} // namespace quillora::codec

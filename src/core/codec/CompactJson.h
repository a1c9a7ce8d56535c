#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillora::codec {

// Objects keep their keys in insertion order, which is what our file headers
// need (QJsonObject sorts keys and must not be used for formats).
using Json = nlohmann::ordered_json;

// Compact form: no spaces, no line breaks, non-ASCII text as raw UTF-8,
// doubles as formatDouble writes them. Throws std::invalid_argument for
// text that is not UTF-8 or a number that is not finite.
std::string dumpCompact(const Json& value);
QByteArray dumpCompactBytes(const Json& value);

// Far beyond anything our files hold, and small enough that no value can
// exhaust the stack or make key lookups quadratic in practice.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr int kMaxJsonMembers = 1024;
inline constexpr qint64 kMaxJsonTotalMembers = 65536;

// Parse failures throw LocalizedError "svc_codec_json_invalid" with {error};
// deeper nesting "svc_codec_json_too_deep", more members in one object or in
// all "svc_codec_json_too_many_members". parseJsonObject also refuses any
// other top-level value with "svc_codec_json_not_object".
Json parseJson(std::string_view text);
Json parseJsonObject(std::string_view text);

// Typed optional fields of an object. A missing key or null gives nullopt;
// a value of another type throws "svc_codec_json_wrong_type" with {field}.
// optInt takes integers only (65536.0 is not an integer here).
std::optional<QString> optString(const Json& object, std::string_view key);
std::optional<qint64> optInt(const Json& object, std::string_view key);
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<double> optDouble(const Json& object, std::string_view key);

// Coordinates and radii: decimal text in our files, a JSON number accepted
// too. Never throws: any other value, or text that is no number, is nullopt.
std::optional<double> optDecimal(const Json& object, std::string_view key);

inline std::string toUtf8(const QString& text)
{
    return text.toStdString();
}
inline QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace quillora::codec

/*
 * Turns a double into the shortest decimal text that reads back to the same value, always with a
 * fractional part, and reads such text back into a finite double. Plain notation is used from 1e-6
 * up to 1e21 and a trimmed exponent form outside that range. formatDoubleText only wraps
 * formatDouble in a QString.
 */
#include "core/codec/DoubleText.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace quillora::codec {

std::string formatDouble(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("a number that is not finite has no text");
    // Zero is spelled out so that ".0" is present and the sign of -0.0 is kept.
    if (value == 0.0)
        return std::signbit(value) ? "-0.0" : "0.0";

    const double magnitude = std::fabs(value);
    const bool plain = magnitude >= 1e-6 && magnitude < 1e21;
    char buffer[64];
    // With a format but no precision, to_chars writes the shortest text that reads back to the
    // same double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (result.ec != std::errc())
        throw std::invalid_argument("number text failed");
    std::string text(buffer, result.ptr);
    if (plain) {
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    // "1e-07" -> "1.0e-7": a fractional part in the mantissa, no padded exponent.
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    if (mantissa.find('.') == std::string::npos)
        mantissa += ".0";
    // For "1e-07", e is 1 and sign is '-'. The scan below skips text[3] = '0' but never drops the
    // last digit, which leaves "7".
    const char sign = text[e + 1];
    std::size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0')
        ++digits;
    return mantissa + 'e' + sign + text.substr(digits);
}

QString formatDoubleText(double value)
{
    return QString::fromStdString(formatDouble(value));
}

std::optional<double> parseDouble(const QString& text)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return std::nullopt;
    const char* begin = s.data();
    // std::from_chars does not accept a leading '+', so one is stepped over here.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, s.data() + s.size(), value);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace quillora::codec

#pragma once

#include <QString>

#include <optional>
#include <string>

namespace quillora::codec {

// The shortest decimal text that reads back to the same double, always with a
// fractional part: 1.0, 0.1, 52.5200066, 1.0e-7, 1.0e+21. Plain notation from
// 1e-6 up to 1e21, exponent notation outside. NaN and infinities have no text
// in our formats and throw std::invalid_argument.
std::string formatDouble(double value);
QString formatDoubleText(double value);

// Reads a decimal number written by any writer (plain or exponent form).
std::optional<double> parseDouble(const QString& text);

} // namespace quillora::codec

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillora::codec {

// Standard alphabet with padding, no line breaks.
QString base64Encode(QByteArrayView data);
QByteArray base64EncodeBytes(QByteArrayView data);

// Strict: only the standard alphabet, length a multiple of four, padding only
// at the end, and unused low bits of the last character zero. Anything else
// (whitespace, URL-safe letters, missing padding) is refused.
std::optional<QByteArray> base64DecodeStrict(QByteArrayView text);
std::optional<QByteArray> base64DecodeStrict(const QString& text);

} // namespace quillora::codec

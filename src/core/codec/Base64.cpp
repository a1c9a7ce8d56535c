/*
 * Encodes bytes as standard padded Base64 and decodes it back strictly, turning any non-canonical
 * input into nullopt. Decoding looks up each character in a 256-entry table built at compile time
 * from the alphabet, in which every byte outside the alphabet maps to -1.
 */
#include "core/codec/Base64.h"

#include <array>
#include <cstdint>

namespace quillora::codec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();

} // namespace

QByteArray base64EncodeBytes(QByteArrayView data)
{
    QByteArray out;
    // Every started group of three bytes becomes four characters: 5 bytes reserve (5 + 2) / 3 * 4
    // = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    qsizetype i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form a 24-bit value, which is read as four 6-bit alphabet indices, highest
        // first.
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63])
            .append(kAlphabet[(v >> 6) & 63]).append(kAlphabet[v & 63]);
    }
    const qsizetype rest = data.size() - i;
    if (rest == 1) {
        // One leftover byte gives two characters plus "=="; two leftover bytes give three
        // characters plus "=".
        const std::uint32_t v = p[i] << 16;
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]).append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63])
            .append(kAlphabet[(v >> 6) & 63]).append('=');
    }
    return out;
}

QString base64Encode(QByteArrayView data)
{
    return QString::fromLatin1(base64EncodeBytes(data));
}

std::optional<QByteArray> base64DecodeStrict(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    qsizetype pad = 0;
    // Padding is only looked for at the very end; an "=" anywhere else fails the table lookup
    // below.
    if (n >= 1 && text[n - 1] == '=')
        pad = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(text[i + j]);
            // Pad characters shift in zero bits so the bytes stay aligned: "QQ==" gives v = 16<<18
            // | 16<<12 = 0x410000, which is the single byte 0x41.
            if (c == '=' && last && j >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const std::int8_t d = kDecode[c];
            if (d < 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.append(static_cast<char>((v >> 16) & 0xFF));
        if (!last || pad < 2)
            out.append(static_cast<char>((v >> 8) & 0xFF));
        // With "QR==" the value is 0x411000, whose low 16 bits are not zero, so the check below
        // refuses it even though its first byte is also 0x41.
        if (!last || pad < 1)
            out.append(static_cast<char>(v & 0xFF));
        // Non-canonical encodings (stray bits under the padding) are refused.
        if (last && ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))))
            return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> base64DecodeStrict(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    // After the ASCII check, toLatin1 maps each character to a byte of the same value, so the byte
    // decoder sees exactly the text.
    return base64DecodeStrict(QByteArrayView(text.toLatin1()));
}

} // namespace quillora::codec

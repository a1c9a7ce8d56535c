/*
 * Byte sources for reproducible tests. SeededRandom expands one seed into four state words with
 * splitmix and then steps xoshiro256**, emitting bytes from each 64-bit output; CountingRandom
 * simply counts.
 */
#include "Fakes.h"

namespace quillora::test {
namespace {
std::uint64_t splitmix(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
} // namespace

SeededRandom::SeededRandom(std::uint64_t seed)
{
    // splitmix advances seed by reference, so each word comes from a new step.
    for (auto& s : _s)
        s = splitmix(seed);
}

std::uint64_t SeededRandom::next()
{
    const std::uint64_t result = rotl(_s[1] * 5, 7) * 9;
    const std::uint64_t t = _s[1] << 17;
    _s[2] ^= _s[0];
    _s[3] ^= _s[1];
    _s[1] ^= _s[2];
    _s[0] ^= _s[3];
    _s[2] ^= t;
    _s[3] = rotl(_s[3], 45);
    return result;
}

void SeededRandom::fill(std::uint8_t* out, std::size_t length)
{
    while (length > 0) {
        std::uint64_t v = next();
        // Low byte first; unused bytes of the last word are dropped, so 10 bytes take two outputs
        // and discard six.
        for (int i = 0; i < 8 && length > 0; ++i, --length) {
            *out++ = static_cast<std::uint8_t>(v);
            v >>= 8;
        }
    }
}

} // namespace quillora::test

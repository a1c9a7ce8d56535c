#include "core/platform/Random.h"

#include "core/text/LocalizedError.h"

#include <openssl/rand.h>

#include <limits>

namespace quillora {

// RAND_bytes takes an int length, so large requests are filled in chunks of at most INT_MAX bytes.
// A failure throws, and bytes from earlier chunks stay written.
void SystemRandom::fill(std::uint8_t* out, std::size_t length)
{
    while (length > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length, std::numeric_limits<int>::max()));
        if (RAND_bytes(out, chunk) != 1)
            throw LocalizedError::internal(QStringLiteral("svc_random_unavailable"));
        out += chunk;
        length -= static_cast<std::size_t>(chunk);
    }
}

} // namespace quillora

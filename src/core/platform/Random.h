#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace quillora {

// Source of key material, nonces and salts. The system one is OpenSSL's
// CSPRNG; tests swap in a seeded fake to make golden files.
class Random {
public:
    virtual ~Random() = default;
    virtual void fill(std::uint8_t* out, std::size_t length) = 0;

    QByteArray bytes(qsizetype length)
    {
        QByteArray out(length, Qt::Uninitialized);
        if (length > 0)
            fill(reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::size_t>(length));
        return out;
    }
};

class SystemRandom final : public Random {
public:
    // Throws LocalizedError("svc_random_unavailable") when the generator fails.
    void fill(std::uint8_t* out, std::size_t length) override;
};

} // namespace quillora

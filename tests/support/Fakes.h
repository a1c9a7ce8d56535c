#pragma once

#include "core/platform/Clock.h"
#include "core/platform/Random.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>

namespace quillora::test {

// A clock that stands still until the test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 micros = 1'700'000'000'000'000) : _micros(micros) {}
    qint64 nowMicros() const override { return _micros.load(); }
    void setMicros(qint64 micros) { _micros.store(micros); }
    void setUtc(const QDateTime& t) { _micros.store(t.toMSecsSinceEpoch() * 1000); }
    void advanceMillis(qint64 ms) { _micros.fetch_add(ms * 1000); }

private:
    std::atomic<qint64> _micros;
};

// Deterministic bytes from a seed (xoshiro256**), for golden files.
class SeededRandom final : public Random {
public:
    explicit SeededRandom(std::uint64_t seed = 42);
    void fill(std::uint8_t* out, std::size_t length) override;

private:
    std::uint64_t next();
    std::uint64_t _s[4];
};

// Counts upward from a start byte: 00 01 02 ... , handy for readable vectors.
class CountingRandom final : public Random {
public:
    explicit CountingRandom(std::uint8_t start = 0) : _next(start) {}
    void fill(std::uint8_t* out, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = _next++;
    }

private:
    std::uint8_t _next;
};

} // namespace quillora::test

#pragma once

#include "ToolRegistry.h"

#include "core/platform/Random.h"
#include "support/Fakes.h"

#include <optional>

namespace quillora::crosscheck {

// The system's random bytes, or with "--seed N" bytes that follow from N, so
// a file written twice from the same seed comes out the same.
class ToolRandom final : public Random {
public:
    void takeSeed(QStringList& args)
    {
        if (const auto seed = takeOption(args, QStringLiteral("--seed"))) {
            bool ok = false;
            const quint64 value = seed->toULongLong(&ok);
            if (!ok)
                throw ToolUsageError(QStringLiteral("--seed needs a number"));
            _seeded.emplace(value);
        }
    }
    void fill(std::uint8_t* out, std::size_t length) override
    {
        if (_seeded)
            _seeded->fill(out, length);
        else
            _system.fill(out, length);
    }

private:
    SystemRandom _system;
    std::optional<test::SeededRandom> _seeded;
};

} // namespace quillora::crosscheck

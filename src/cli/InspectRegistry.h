#pragma once

#include "core/formats/FileFormats.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>

namespace quillora::cli {

// `quillora-cli inspect` asks the format registry (core/formats) which of
// our formats a file is, then lets that format describe it. Each format adds
// its description from its own file with a static InspectRegistration.
struct InspectKind {
    formats::FileFormat format;
    // Everything after "kind": beacon, header and whatever else the format
    // can show without a secret. Never a key, salt, nonce or plaintext.
    std::function<nlohmann::ordered_json(const QString& path)> describe;
};

struct InspectRegistration {
    explicit InspectRegistration(InspectKind kind);
};

const QList<InspectKind>& inspectKinds();

} // namespace quillora::cli

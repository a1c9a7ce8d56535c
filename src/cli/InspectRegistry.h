#pragma once

#include <nlohmann/json.hpp>

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace quillora::cli {

// `quillora-cli inspect` asks each registered kind, in order of priority
// (lower first), whether the file's first bytes are its own; the first that
// says yes describes the file. Each format adds its kind from its own file
// with a static InspectRegistration.
struct InspectKind {
    QString name;  // "combined", "simple", ...
    int priority = 100;
    // `head` is at most the first 64 KiB of the file.
    std::function<bool(QByteArrayView head, const QString& path)> matches;
    // Everything after "kind": beacon, header and whatever else the format
    // can show without a secret. Never a key, salt, nonce or plaintext.
    std::function<nlohmann::ordered_json(const QString& path)> describe;
};

struct InspectRegistration {
    explicit InspectRegistration(InspectKind kind);
};

const QList<InspectKind>& inspectKinds();

inline constexpr qsizetype kInspectHeadBytes = 64 * 1024;

} // namespace quillora::cli

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora {

// Where the guides find their documents and pictures. Paths are written as
// the program's asset paths ("assets/tutorials/...") and read from the
// program's built-in resources, never from the file system.
namespace tutorial_assets {

inline constexpr const char* kTutorialDir = "assets/tutorials/";
inline constexpr const char* kTrustDir = "assets/tutorials/trust/";

// Reads an asset; nullopt when there is none (or the path is not one of ours).
using Loader = std::function<std::optional<QByteArray>(const QString& assetPath)>;
// The built-in resources.
std::optional<QByteArray> loadBuiltIn(const QString& assetPath);
// The resource name behind an asset path, or empty for a path that is not
// one (outside assets/, "..", a backslash).
QString resourcePathOf(const QString& assetPath);

// A language code as the guides use it: lower case, "-" as "_", cut at the
// first "_"; empty unless it is then two or three letters a-z.
QString normalizeLanguage(const QString& code);
// The first usable of the candidates, else "en".
QString chooseLanguage(const QStringList& candidates);

// The documents to try, in order, for a document path (empty: the general
// tutorial) in `language`; repeats are left out.
QStringList candidates(const QString& documentPath, const QString& language);

// The seven pictures of the illustrated tutorial, in page order.
QStringList illustrations();

} // namespace tutorial_assets
} // namespace quillora

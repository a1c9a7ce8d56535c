#pragma once

#include <QString>

#include <functional>

namespace quillora::cli {

// The language of the tool's messages, taken from the environment as every
// command-line tool does: the first of LC_ALL, LC_MESSAGES and LANG that is
// set decides; it is used when it names one of the program's languages
// ("de_DE.UTF-8" -> "de"), else English ("C", "POSIX", "ja_JP" ...). The
// desktop program's stored choice is not consulted.
QString languageFromEnvironment(const std::function<QString(const char*)>& variable);
QString languageFromEnvironment();

} // namespace quillora::cli

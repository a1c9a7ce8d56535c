#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace quillora {

// Placeholder values in the order they are substituted.
using L10nParams = QList<std::pair<QString, QString>>;

// What kind of failure an error is. The thrower knows; the edges decide from
// it what to tell people (the sentence, the command line's exit code).
enum class ErrorCategory {
    Refused,  // a wrong password, a condition not met, access not allowed
    Damaged,  // input that is not what its format says (format, tag, length)
    Io,       // the file system, a device or the network failed
    Usage,    // the request cannot be carried out as asked (missing or unsuitable input)
    Internal, // a fault of the program or of what it runs on
};

// The one failure type of the program: a category, a translation key with its
// placeholder values and, for an error that wraps another, the cause. Only the
// edges (screens, the command line, logs) turn it into text.
class LocalizedError : public std::exception {
public:
    LocalizedError(ErrorCategory category, QString key, L10nParams params = {});

    static LocalizedError refused(QString key, L10nParams params = {});
    static LocalizedError damaged(QString key, L10nParams params = {});
    static LocalizedError io(QString key, L10nParams params = {});
    static LocalizedError usage(QString key, L10nParams params = {});
    static LocalizedError internal(QString key, L10nParams params = {});

    // Call inside a catch block: an error under `key` whose cause is the one
    // being handled (anything not a LocalizedError becomes an internal
    // "error_unexpected", or "error_memory" for an exhausted allocation). The
    // key's {error} placeholder gets the cause's text when it is shown.
    // Without a category the wrapper only adds context and takes its cause's;
    // with one it reclassifies, and becomes the reason (see reason()).
    static LocalizedError wrapping(QString key, L10nParams params = {});
    static LocalizedError wrapping(ErrorCategory category, QString key, L10nParams params = {});


    ErrorCategory category() const noexcept { return _category; }
    const QString& key() const noexcept { return _key; }
    const L10nParams& params() const noexcept { return _params; }
    const LocalizedError* cause() const noexcept { return _cause.get(); }
    // This error and everything it wraps, outermost first.
    QList<const LocalizedError*> chain() const;
    // The outermost error that set its own category rather than taking its
    // cause's: what the failure is, where the wrappers around it say where.
    const LocalizedError& reason() const noexcept;

    // The translated text in the current language; a wrapper's {error} is
    // its cause's text.
    QString message() const;
    // The key, so logs never see a secret.
    const char* what() const noexcept override { return _what.constData(); }

private:
    LocalizedError(ErrorCategory category, bool inherited, QString key, L10nParams params,
                   std::shared_ptr<const LocalizedError> cause);
    static LocalizedError _wrap(std::optional<ErrorCategory> category, QString key, L10nParams params);

    ErrorCategory _category;
    bool _inherited = false;
    QString _key;
    L10nParams _params;
    std::shared_ptr<const LocalizedError> _cause;
    QByteArray _what;
};

using LocalizedException = LocalizedError;

} // namespace quillora

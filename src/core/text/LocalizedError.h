#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <utility>

namespace quillora {

// Placeholder values in the order they are substituted.
using L10nParams = QList<std::pair<QString, QString>>;

// The one failure type of the program: a translation key and its placeholder
// values. Screens turn it into a sentence with ErrorHandler::getUserFriendlyError.
class LocalizedError : public std::exception {
public:
    explicit LocalizedError(QString key, L10nParams params = {});

    const QString& key() const noexcept { return _key; }
    const L10nParams& params() const noexcept { return _params; }
    // The translated sentence in the current language.
    QString message() const;
    // The key, so logs and phrase matching never see a secret.
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _key;
    L10nParams _params;
    QByteArray _what;
};

using LocalizedException = LocalizedError;

} // namespace quillora

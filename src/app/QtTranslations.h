#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

namespace quillora {

// Qt's own texts (standard dialog buttons, context menus, file dialogs) in
// the program's language, following it when the user switches.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    explicit QtTranslations(QObject* parent = nullptr);
    ~QtTranslations() override;

    // The language whose Qt texts are installed; empty for Qt's built-in English.
    QString installedLanguage() const { return _installed; }

private:
    void _follow(const QString& code);

    std::unique_ptr<QTranslator> _translator;
    QString _installed;
};

} // namespace quillora

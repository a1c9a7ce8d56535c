#pragma once

#include <QDialog>
#include <QFrame>
#include <QToolButton>

#include <functional>

class QLabel;

namespace quillora {

// A list of the eight languages; the current one is marked.
class LanguageSelectionDialog : public QDialog {
    Q_OBJECT
public:
    LanguageSelectionDialog(const QString& currentLanguage, std::function<void(const QString&)> onLanguageSelected,
                            QWidget* parent = nullptr);
};

// A row for the settings screen: label box, title, current language, arrow.
class LanguageSettingsTile : public QFrame {
    Q_OBJECT
public:
    explicit LanguageSettingsTile(QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _refresh();
    QLabel* _flag;
    QLabel* _title;
    QLabel* _subtitle;
};

// A small menu button for title bars.
class LanguageSwitcherButton : public QToolButton {
    Q_OBJECT
public:
    explicit LanguageSwitcherButton(QWidget* parent = nullptr);
};

// Switches the language; a failure keeps the current one.
void chooseLanguage(const QString& code);

} // namespace quillora

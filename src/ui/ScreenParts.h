#pragma once

#include <QFrame>
#include <QLineEdit>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillora {


// The status line of a screen: a mark that says what kind of news it is
// (each kind with its own icon and colour, never colour alone) and the text.
class StatusCard : public QFrame {
    Q_OBJECT
public:
    enum class Kind { info, loading, success, warning, error };

    explicit StatusCard(QWidget* parent = nullptr);
    void setStatus(const QString& text, Kind kind = Kind::info);
    // New text, same kind.
    void setText(const QString& text);
    QString text() const;
    Kind kind() const { return _kind; }
    // The turning mark while busy; back to plain information after.
    void setBusy(bool busy);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _paint();

    QLabel* _icon;
    QLabel* _text;
    Kind _kind = Kind::info;
};

// A password field that hides its text with "•" and has an eye button.
class PasswordField : public QWidget {
    Q_OBJECT
public:
    explicit PasswordField(const QString& hint, QWidget* parent = nullptr);
    QLineEdit* edit() const { return _edit; }
    QString text() const { return _edit->text(); }
    void clear() { _edit->clear(); }
    bool obscured() const { return _edit->echoMode() == QLineEdit::Password; }
    void setObscured(bool obscured);
    // For a field whose visibility another field's eye decides.
    void setEyeVisible(bool visible);

signals:
    void textChanged(const QString& text);
    void obscuredChanged(bool obscured);

private:
    QLineEdit* _edit;
    QToolButton* _eye;
};

// A new password typed twice, because a typo in the only copy locks the
// owner out of the file for good. One eye shows or hides both; pasting is
// allowed. Blanks around the password do not count, as everywhere else.
class NewPasswordField : public QWidget {
    Q_OBJECT
public:
    explicit NewPasswordField(const QString& hint, QWidget* parent = nullptr);
    QString password() const { return _first->text().trimmed(); }
    // Both typed, and the same.
    bool matches() const;
    PasswordField* first() const { return _first; }
    PasswordField* confirmation() const { return _second; }
    void clear();
    void setReadOnly(bool readOnly);

signals:
    void changed();

private:
    void _refresh();

    PasswordField* _first;
    PasswordField* _second;
    QLabel* _mismatch;
};

// The chosen file's name (or "no file") above its full path.
class FileNameBlock : public QWidget {
    Q_OBJECT
public:
    explicit FileNameBlock(QWidget* parent = nullptr);
    void setPath(const QString& path);

private:
    QLabel* _name;
    QLabel* _path;
};

// The button that opens the file chooser: the folder icon and Ctrl+O.
QPushButton* fileChooserButton(const QString& label);

// A button that shows only an icon: its name, said by screen readers, is
// also its tooltip.
QToolButton* iconButton(const QString& icon, const QString& name);

// A warning with an OK button over `owner`, not blocking it; named "alert"
// so tests and screen readers find it.
void showAlert(QWidget* owner, const QString& title, const QString& message);

// Gives `widget` the keyboard focus once the screen is on show. (A focus
// proxy would do it too, but would also trap Tab inside the screen's body.)
void focusWhenShown(QWidget* widget);

QLabel* cardHeading(const QString& text);
QLabel* mutedText(const QString& text);

} // namespace quillora

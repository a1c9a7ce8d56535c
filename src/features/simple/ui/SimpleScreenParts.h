#pragma once

#include <QFrame>
#include <QLineEdit>

class QLabel;
class QToolButton;

namespace quillora {


// The status line of the simple screens: an information mark, or a turning
// indicator while busy, and the text.
class StatusCard : public QFrame {
    Q_OBJECT
public:
    explicit StatusCard(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    void setBusy(bool busy);

private:
    QLabel* _icon;
    QLabel* _text;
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

signals:
    void textChanged(const QString& text);

private:
    QLineEdit* _edit;
    QToolButton* _eye;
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

QLabel* cardHeading(const QString& text);
QLabel* mutedText(const QString& text);

} // namespace quillora

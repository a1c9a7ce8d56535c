#pragma once

#include <QFrame>

class QLabel;

namespace quillora {

class PasswordField;

// The status line of the screens that open the older containers: an icon
// whose look follows the kind of news, and at most a few lines of text.
class StatusPanel : public QFrame {
    Q_OBJECT
public:
    enum class Kind { info, loading, success, error };

    explicit StatusPanel(QWidget* parent = nullptr);
    void setStatus(const QString& text, Kind kind = Kind::info);
    QString text() const;
    Kind kind() const { return _kind; }

private:
    QLabel* _icon;
    QLabel* _text;
    Kind _kind = Kind::info;
};

// A password field with its label and eye button named for screen readers.
PasswordField* labelledPasswordField(const QString& label, const QString& hint);

} // namespace quillora

#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace quillora {

class PasswordField;

// Sets the app lock's PIN: typed twice (digits only, at most 8, each copy
// with its own eye), checked for length and equality, then stored off the
// GUI thread. Accepted once stored; "cancel" changes nothing.
class PinDialog : public QDialog {
    Q_OBJECT
public:
    // `storePin` runs on a worker and throws when the store refuses.
    explicit PinDialog(std::function<void(const QString& pin)> storePin, QWidget* parent = nullptr);

    PasswordField* pinField() const { return _pin; }
    PasswordField* confirmField() const { return _confirm; }
    QString errorText() const;
    // What "save" does.
    void save();

private:
    void _showError(const QString& text);

    std::function<void(const QString&)> _storePin;
    PasswordField* _pin;
    PasswordField* _confirm;
    QLabel* _error;
    QPushButton* _save;
    bool _busy = false;
};

} // namespace quillora

#pragma once

#include <QObject>

namespace quillora {

// The application's comings and goings, as far as the app lock cares: it
// hears when the user comes back to the program.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The program's window is active again after the user was elsewhere.
    void resumed();
};

// Follows the toolkit's application state: becoming active after being
// inactive or hidden is a resume.
class QtAppLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    explicit QtAppLifecycle(QObject* parent = nullptr);

private:
    bool _wasAway = false;
};

} // namespace quillora

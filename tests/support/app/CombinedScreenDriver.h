#pragma once

// Header only, like TestApp.h: the screens are not in the support library.
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/ScreenParts.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace quillora::test {

// A new password and its second copy, as a careful user types them.
inline void typeNewPassword(ConditionsPanel* panel, const QString& password)
{
    panel->passwordField()->edit()->setText(password);
    panel->newPasswordField()->confirmation()->edit()->setText(password);
}

// Encrypts through the screen; returns the container, or the failure.
inline std::pair<QString, QString> runEncryption(CombinedEncryptionScreen* screen)
{
    QSignalSpy done(screen, &CombinedEncryptionScreen::encrypted);
    QSignalSpy failed(screen, &CombinedEncryptionScreen::failed);
    screen->findChild<QPushButton*>(QStringLiteral("encryptButton"))->click();
    if (!QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 120000))
        qFatal("encryption did not finish");
    if (!failed.isEmpty())
        return {QString(), failed.at(0).at(0).toString()};
    return {done.at(0).at(0).toString(), QString()};
}

} // namespace quillora::test

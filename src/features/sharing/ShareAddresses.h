#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace quillora {

// The addresses the messengers are reached at. The web ones are settings:
// a build for another region may point them elsewhere.
struct ShareAddresses {
    QString telegramShareWeb = QStringLiteral("https://t.me/share/url");
    QString telegramWeb = QStringLiteral("https://web.telegram.org/");
    QString whatsappShareWeb = QStringLiteral("https://wa.me/");
    QString whatsappWeb = QStringLiteral("https://web.whatsapp.com/");
    QString slackWeb = QStringLiteral("https://app.slack.com/");
    QString teamsWeb = QStringLiteral("https://teams.microsoft.com/");
    QString skypeWeb = QStringLiteral("https://web.skype.com/");
    QString viberWeb = QStringLiteral("https://www.viber.com/");
    QString signalWeb = QStringLiteral("https://signal.org/");
    QString discordWeb = QStringLiteral("https://discord.com/app");
};

enum class Messenger { Telegram, WhatsApp, Slack, Teams, Skype, Viber, Signal, Discord };

namespace share {

// `base` followed by "?name=value&..." with every name and value
// percent-encoded as UTF-8: everything but letters, digits and "-._~"
// becomes %XX, so "+", "&", "=" and "#" arrive as the characters they are.
QUrl withQuery(const QString& base, const QList<std::pair<QString, QString>>& query);

// The addresses tried, in order, to open a messenger: the first one the
// desktop can open wins, the last one is opened without asking.
QList<QUrl> messengerAddresses(Messenger messenger, const QString& text, const ShareAddresses& addresses = {});

// "mailto:?subject=..&body=.." with both values encoded.
QUrl mailtoUrl(const QString& subject, const QString& body);

// Whether a messenger opens first and takes the clipboard afterwards.
bool opensFirst(Messenger messenger);

} // namespace share
} // namespace quillora

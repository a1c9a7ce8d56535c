/*
 * Builds the addresses used to hand text to messengers and mail clients: withQuery percent-encodes
 * each name and value and appends them to a base address, and messengerAddresses picks, per
 * messenger, an ordered list of an app scheme followed by a web address from ShareAddresses. Only
 * Telegram and WhatsApp put the text into their addresses, and only when it is not blank;
 * opensFirst marks the same two.
 */
#include "features/sharing/ShareAddresses.h"

namespace quillora::share {

QUrl withQuery(const QString& base, const QList<std::pair<QString, QString>>& query)
{
    QByteArray encoded = base.toUtf8();
    char separator = '?';
    for (const auto& [name, value] : query) {
        encoded += separator;
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        separator = '&';
    }
    // In strict mode a parsing error leaves the returned QUrl invalid.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QList<QUrl> messengerAddresses(Messenger messenger, const QString& text, const ShareAddresses& a)
{
    // Text of only whitespace counts as none, so the plain app scheme and web page are used.
    const bool hasText = !text.trimmed().isEmpty();
    const auto url = [](const QString& s) { return QUrl(s, QUrl::StrictMode); };
    const QList<std::pair<QString, QString>> query{{QStringLiteral("text"), text}};
    switch (messenger) {
    case Messenger::Telegram:
        if (hasText)
            return {withQuery(QStringLiteral("tg://msg"), query), withQuery(a.telegramShareWeb, query)};
        return {url(QStringLiteral("tg://")), url(a.telegramWeb)};
    case Messenger::WhatsApp:
        if (hasText)
            return {withQuery(QStringLiteral("whatsapp://send"), query), withQuery(a.whatsappShareWeb, query)};
        return {url(QStringLiteral("whatsapp://")), url(a.whatsappWeb)};
    case Messenger::Slack:
        return {url(QStringLiteral("slack://")), url(a.slackWeb)};
    case Messenger::Teams:
        return {url(QStringLiteral("msteams://")), url(a.teamsWeb)};
    case Messenger::Skype:
        return {url(QStringLiteral("skype:")), url(a.skypeWeb)};
    case Messenger::Viber:
        return {url(QStringLiteral("viber://")), url(a.viberWeb)};
    case Messenger::Signal:
        // Signal gets two app schemes, each tried before the web page.
        return {url(QStringLiteral("sgnl://")), url(QStringLiteral("signal://")), url(a.signalWeb)};
    case Messenger::Discord:
        return {url(QStringLiteral("discord://")), url(a.discordWeb)};
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

QUrl mailtoUrl(const QString& subject, const QString& body)
{
    // An empty base path gives "mailto:?subject=…&body=…" with no recipient.
    return withQuery(QStringLiteral("mailto:"), {{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
}

bool opensFirst(Messenger messenger)
{
    return messenger == Messenger::Telegram || messenger == Messenger::WhatsApp;
}

} // namespace quillora::share

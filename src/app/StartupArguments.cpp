/*
 * Turns the arguments after the program name into a StartupDecision. "--received" and then an
 * existing file give the main mode. A record naming a text mode gives a text window. Anything else
 * becomes a viewer window with an id and a record.
 */
#include "app/StartupArguments.h"

#include "core/platform/SecondaryWindowRecord.h"

namespace quillora {
namespace {

const QString kMultiWindow = QStringLiteral("multi_window");

int parseId(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are ignored; text that is not a whole number gives 0, e.g. " 12 " gives
    // 12 and "12a" gives 0.
    const int id = text.trimmed().toInt(&ok);
    return ok ? id : 0;
}

} // namespace

StartupDecision classifyArguments(const QStringList& args, const std::function<bool(const QString&)>& fileExists,
                                  const std::function<QByteArray()>& readStdin)
{
    StartupDecision d;
    if (args.isEmpty())
        return d;
    if (args.first() == QLatin1String("--received")) {
        // Without a path after it the decision stays main with an empty received path.
        if (args.size() >= 2)
            d.receivedFilePath = args.at(1);
        return d;
    }
    const bool multi = args.first() == kMultiWindow;
    if (!multi && args.first() != kStdinMarker && fileExists(args.first())) {
        d.pendingOpenFilePath = args.first();
        return d;
    }

    // The record is read at most once, whichever argument stands for it.
    bool stdinRead = false;
    QByteArray stdinText;
    const auto resolve = [&](const QString& arg) -> QByteArray {
        if (arg != kStdinMarker)
            return arg.toUtf8();
        if (!stdinRead) {
            stdinText = readStdin();
            stdinRead = true;
        }
        return stdinText;
    };

    // With "multi_window" the record is the third argument when there is one; otherwise the first
    // argument is tried as the record.
    const QString jsonArg = (multi && args.size() > 2) ? args.at(2) : args.first();
    const QByteArray jsonText = resolve(jsonArg);
    const auto record = parseSecondaryWindowRecord(jsonText);
    if (record && record->mode
        && (*record->mode == QLatin1String("text_editor") || *record->mode == QLatin1String("text_viewer"))) {
        d.mode = WindowMode::TextWindow;
        d.textMode = *record->mode;
        d.recordText = jsonText;
        return d;
    }

    // Everything else, malformed records included, goes to the viewer window,
    // which copes with an empty or unreadable record itself.
    d.mode = WindowMode::ViewerWindow;
    // For ["multi_window", "7", "--stdin"], standard input read for the check above is reused
    // here, giving id 7.
    if (multi) {
        d.windowId = args.size() >= 2 ? parseId(args.at(1)) : 0;
        d.recordText = args.size() >= 3 ? resolve(args.at(2)) : QByteArray();
    } else {
        d.windowId = parseId(args.first());
        d.recordText = args.size() >= 2 ? resolve(args.at(1)) : QByteArray();
    }
    return d;
}

} // namespace quillora

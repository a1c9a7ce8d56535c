/*
 * Test doubles for the clipboard, URL launcher and file chooser that record what the code under
 * test asks of them and answer from flags or queues the test fills. FakePlatform holds one of
 * each, except the file reveal which lives in the header, as shared pointers, so a test keeps its
 * own handles to inspect after passing them on.
 */
#include "FakePlatform.h"

#include "core/text/LocalizedError.h"

#include <QMimeData>

namespace quillora::test {

FakeClipboard::FakeClipboard() = default;
FakeClipboard::~FakeClipboard() = default;

bool FakeClipboard::setMimeData(std::unique_ptr<QMimeData> data)
{
    // A refused write keeps the earlier data and leaves writes unchanged.
    if (refuse)
        return false;
    ++writes;
    _data = std::move(data);
    return true;
}

bool FakeClipboard::setText(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    // Routed through setMimeData so refuse and the write count apply to text too.
    return setMimeData(std::move(data));
}

QString FakeClipboard::text() const
{
    return _data ? _data->text() : QString();
}

bool FakeUrlLauncher::canOpen(const QUrl& url) const
{
    return handledSchemes.contains(url.scheme());
}

bool FakeUrlLauncher::openUrl(const QUrl& url)
{
    opened.append(url);
    // The address is recorded even when the open is set to fail.
    return openSucceeds;
}

std::optional<QString> FakeFilePicker::pickFile(const QString&, const QStringList&, PickFrom from)
{
    ++calls;
    asked << from;
    // An empty queue answers as a cancel; calls and asked are updated before this check either
    // way.
    if (answers.isEmpty())
        return std::nullopt;
    const Answer next = answers.takeFirst();
    if (std::holds_alternative<Failure>(next))
        throw LocalizedError::internal(QStringLiteral("error_unexpected"));
    return std::get<std::optional<QString>>(next);
}

std::optional<QStringList> FakeFilePicker::pickFiles(const QString&, const QStringList&, PickFrom from)
{
    ++calls;
    asked << from;
    return multiAnswers.isEmpty() ? std::nullopt : multiAnswers.takeFirst();
}

FakePlatform::FakePlatform()
    : clipboard(std::make_shared<FakeClipboard>())
    , launcher(std::make_shared<FakeUrlLauncher>())
    , reveal(std::make_shared<FakeFileReveal>())
    , picker(std::make_shared<FakeFilePicker>())
{
}

} // namespace quillora::test

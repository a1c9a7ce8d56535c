#pragma once

#include "core/platform/Clipboard.h"
#include "core/platform/FilePicker.h"
#include "core/platform/FileReveal.h"
#include "core/platform/UrlLauncher.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

class QMimeData;

namespace quillora::test {

// Keeps what was put on it; can be told to refuse.
class FakeClipboard final : public Clipboard {
public:
    FakeClipboard();
    ~FakeClipboard() override;
    bool setMimeData(std::unique_ptr<QMimeData> data) override;
    bool setText(const QString& text) override;

    const QMimeData* mimeData() const { return _data.get(); }
    QString text() const;
    bool refuse = false;
    int writes = 0;

private:
    std::unique_ptr<QMimeData> _data;
};

// Claims the schemes it is told about and records every address it opens.
class FakeUrlLauncher final : public UrlLauncher {
public:
    bool canOpen(const QUrl& url) const override;
    bool openUrl(const QUrl& url) override;

    QSet<QString> handledSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
    QList<QUrl> opened;
    bool openSucceeds = true;
};

class FakeFileReveal final : public FileReveal {
public:
    bool reveal(const QString& path) override
    {
        revealed.append(path);
        return succeeds;
    }
    QStringList revealed;
    bool succeeds = true;
};

// Answers each pick with the next queued answer: a path, a cancel
// (nullopt) or a failure (an exception to throw).
class FakeFilePicker final : public FilePicker {
public:
    struct Failure {};
    using Answer = std::variant<std::optional<QString>, Failure>;
    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters = {},
                                    PickFrom from = PickFrom::documents) override;

    // Several files at once: the next queued list, else a cancel.
    std::optional<QStringList> pickFiles(const QString& title, const QStringList& nameFilters = {},
                                         PickFrom from = PickFrom::documents) override;

    QList<Answer> answers;
    QList<std::optional<QStringList>> multiAnswers;
    int calls = 0;
    // Where the screen asked the chooser to open, call by call.
    QList<PickFrom> asked;
};

// The four fakes a screen test hands to what it builds.
struct FakePlatform {
    FakePlatform();
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeUrlLauncher> launcher;
    std::shared_ptr<FakeFileReveal> reveal;
    std::shared_ptr<FakeFilePicker> picker;
};

} // namespace quillora::test

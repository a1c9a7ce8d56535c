/*
 * Shows a read-only summary of decrypted data: its file name, its upper-cased type and its size,
 * inside a card in the app shell. The widget holds one shared reference to the plaintext. When it
 * is destroyed and it is the only holder left, it zeroes the bytes.
 */
#include "features/simple/ui/ViewOnlyPreview.h"

#include "core/storage/StorageService.h"
#include "core/text/Localization.h"
#include "features/simple/ui/SimpleScreenParts.h"
#include "ui/AppShell.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

ViewOnlyPreview::ViewOnlyPreview(std::shared_ptr<DecryptedFileData> data, QWidget* parent)
    : QWidget(parent), _data(std::move(data))
{
    setObjectName(QStringLiteral("viewOnlyPreview"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    QVBoxLayout* card = nullptr;
    // makeCard returns the card widget and sets `card` to the card's inner layout, which the next
    // lines fill.
    column->addWidget(makeCard(&card));
    card->addWidget(cardHeading(L::get(QStringLiteral("safe_mode_file_view_only"))));
    auto* form = new QFormLayout;
    const auto value = [](const QString& text, const char* name) {
        auto* label = new QLabel(text);
        label->setObjectName(QString::fromLatin1(name));
        // Plain text format, so a file name containing markup is shown literally and not rendered.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    // With null data every field falls back: empty name, "—" type and a size of 0.
    const QString name = _data ? _data->fileName + _data->fileExtension : QString();
    // The leading dot is dropped and the rest is upper-cased, e.g. ".pdf" gives "PDF".
    const QString type = _data && !_data->fileExtension.isEmpty() ? _data->fileExtension.mid(1).toUpper()
                                                                  : QStringLiteral("—");
    form->addRow(L::get(QStringLiteral("preview_file_name")), value(name, "previewName"));
    form->addRow(L::get(QStringLiteral("preview_file_type")), value(type, "previewType"));
    form->addRow(L::get(QStringLiteral("preview_file_size")),
                 value(sizeText(_data ? _data->data.size() : 0), "previewSize"));
    card->addLayout(form);
    card->addWidget(mutedText(L::get(QStringLiteral("preview_viewer_pending"))));
    column->addStretch(1);
    auto* shell = new AppShell(L::get(QStringLiteral("viewer")), {}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
}

ViewOnlyPreview::~ViewOnlyPreview()
{
    // The bytes are wiped only when no other owner still holds the data, so another screen that is
    // still reading them keeps its copy intact.
    if (_data && _data.use_count() == 1)
        _data->data.fill('\0');
}

QString ViewOnlyPreview::sizeText(qint64 bytes)
{
    return StorageStatisticsService::formatBytes(bytes);
}

} // namespace quillora

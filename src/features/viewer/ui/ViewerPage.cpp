/*
 * Gives every viewer page its shared reporting and chooses a page for each content kind. A page
 * starts with an empty zero-margin column: showContent adds the content and emits ready, while
 * giveUp emits unable once. After giving up, content that arrives later is dropped.
 * createViewerPage returns nullptr for kinds or extensions with no page here.
 */
#include "features/viewer/ui/ViewerPage.h"

#include "core/text/Localization.h"
#include "features/viewer/ui/ViewerPages.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

ViewerPage::ViewerPage(const DecryptedFileData& file, QWidget* parent) : QWidget(parent), _file(file)
{
    auto* column = new QVBoxLayout(this);
    // Zero margins let the content fill the page edge to edge.
    column->setContentsMargins(0, 0, 0, 0);
}

QString ViewerPage::loadingText() const
{
    return L::get(QStringLiteral("loading"));
}

void ViewerPage::showContent(ViewerView view, QWidget* content)
{
    // A background result arriving after the page gave up is not shown or announced.
    if (_gaveUp)
        return;
    layout()->addWidget(content);
    content->show();
    _content = content;
    _view = view;
    emit ready(view);
}

void ViewerPage::giveUp()
{
    // The guard keeps unable to a single emission however many failures report.
    if (_gaveUp)
        return;
    _gaveUp = true;
    emit unable();
}

ViewerPage* createViewerPage(ViewerContentKind kind, const DecryptedFileData& file, const QString& matchExtension)
{
    using K = ViewerContentKind;
    switch (kind) {
    case K::Text:
        return new TextPage(file);
    case K::Image:
        return new ImagePage(file);
    case K::Svg:
        return new SvgPage(file);
    case K::Pdf:
        return new PdfPage(file);
    case K::WordProcessor:
        return new DocumentPage(file, matchExtension, DocumentPage::Source::WordProcessor);
    case K::Presentation:
        return new DocumentPage(file, matchExtension, DocumentPage::Source::Presentation);
    case K::Spreadsheet: {
        // Binary and OpenDocument workbooks have no reader here.
        static const QStringList packages{QStringLiteral(".xlsx"), QStringLiteral(".xlsm"), QStringLiteral(".xltx")};
        // Only these package extensions get a table; ".xls", for example, yields nullptr.
        return packages.contains(matchExtension) ? new TablePage(file) : nullptr;
    }
    case K::Archive:
        // These two formats get no page and fall back to the universal one.
        if (matchExtension == QLatin1String(".rar") || matchExtension == QLatin1String(".7z"))
            return nullptr;
        return new ArchivePage(file, matchExtension);
    case K::Video:
    case K::Audio: // the viewer builds the media page itself, with its services
    case K::Other:
        break;
    }
    return nullptr;
}

QLabel* viewerLabel(const QString& text, const char* objectName)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A null name leaves the label's object name unset.
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

} // namespace quillora

/*
 * Builds the two pages the viewer falls back on: a busy indicator with a message while content is
 * being prepared, and a page for a file that cannot be previewed. The second page names the file
 * and either offers export or says that export is blocked. Both pages stack their widgets in one
 * centred column between equal stretches.
 */
#include "features/viewer/ui/ViewerPages.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

ViewerLoadingPage::ViewerLoadingPage(const QString& message, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerLoading"));
    auto* column = new QVBoxLayout(this);
    // The stretches above and below share the spare height equally, so the bar and the label sit
    // in the vertical middle.
    column->addStretch(1);
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes the bar an indeterminate busy indicator rather than a percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(280);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    auto* label = viewerLabel(message);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
}

ViewerUniversalPage::ViewerUniversalPage(const DecryptedFileData& file, bool allowExport, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerUniversal"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(appPixmap(QStringLiteral("info"), 64, palette().color(QPalette::WindowText)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    for (QLabel* label : {viewerLabel(L::get(QStringLiteral("viewer_preview_not_available"))),
                          viewerLabel(viewerDisplayName(file), "viewerUniversalName")}) {
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    if (allowExport) {
        auto* button = new QPushButton(L::get(QStringLiteral("viewer_export_action")));
        button->setObjectName(QStringLiteral("viewerExportButton"));
        // A click is passed on as the page's exportRequested signal; the page itself does no
        // exporting.
        connect(button, &QPushButton::clicked, this, &ViewerUniversalPage::exportRequested);
        column->addWidget(button, 0, Qt::AlignHCenter);
    } else {
        auto* blocked = viewerLabel(L::get(QStringLiteral("viewer_export_blocked")), "viewerExportBlocked");
        blocked->setAlignment(Qt::AlignCenter);
        column->addWidget(blocked);
    }
    column->addStretch(1);
}

} // namespace quillora

/*
 * Builds the two modal dialogs the notification handler shows: ReceivedFileDialog announces a file
 * from its beacon, and FileInfoDialog lays out the info record returned for a file. Both are built
 * from local helpers. plain and oneLine make selectable plain-text labels, Sections lines headed
 * rows up in one grid, and addButton adds a translated button that closes the dialog with a given
 * result code. The caller reads that code from finished: Later, Details or Decrypt for the first
 * dialog, Close or Decrypt for the second. Value texts come from the beacon maps, with a
 * translated fallback when a field is empty.
 */
#include "features/received/ui/ReceivedFileDialogs.h"

#include "core/text/Localization.h"
#include "features/received/ReceivedFiles.h"
#include "ui/AppIcons.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

QLabel* plain(const QString& text, const char* style = nullptr)
{
    auto* label = new QLabel;
    // Plain text, so names and sender strings taken from a beacon are never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (style)
        label->setProperty("textStyle", style);
    return label;
}

// A row label or chip: short, so it never wraps into a narrow column.
QLabel* oneLine(const QString& text)
{
    QLabel* label = plain(text);
    label->setWordWrap(false);
    // Labels, not values: no stop for the Tab key.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString typeLabel(const QVariantMap& beacon)
{
    const QString type = beacon.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("encryption_type")).toString();
    // A missing or unknown type shows the translation of "unknown".
    return L::get(received::typeLabelKey(type));
}

QPushButton* addButton(QDialogButtonBox* box, QDialog* dialog, const char* key, int result, bool primary)
{
    // Every button uses ActionRole, so the box never closes the dialog by itself; the clicked
    // connection below sets the result.
    auto* button = box->addButton(L::get(QString::fromLatin1(key)), QDialogButtonBox::ActionRole);
    // Object names follow the key: "decrypt_action" gives "decrypt_actionButton".
    button->setObjectName(QString::fromLatin1(key) + QStringLiteral("Button"));
    button->setAccessibleName(button->text());
    if (primary) {
        button->setProperty("variant", "filled");
        // The primary button becomes the default, so Enter picks it.
        button->setDefault(true);
    }
    // done(result) closes the dialog and emits finished with the code, which the handler compares
    // against the dialog's result values.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

// Headed sections in one grid, so their values line up in one column.
class Sections {
public:
    explicit Sections(QVBoxLayout* column) : _grid(new QGridLayout)
    {
        // Column 1 takes the spare width, so long values wrap there instead of in the labels.
        _grid->setColumnStretch(1, 1);
        column->addLayout(_grid);
    }
    void heading(const char* titleKey)
    {
        // A heading spans both columns on its own row.
        _grid->addWidget(plain(L::get(QString::fromLatin1(titleKey)), "titleMedium"), _row++, 0, 1, 2);
    }
    void row(const QString& label, QWidget* value)
    {
        _grid->addWidget(oneLine(label), _row, 0);
        // Label and value share a row; the counter moves on only after the value is placed.
        _grid->addWidget(value, _row++, 1);
    }

private:
    QGridLayout* _grid;
    int _row = 0;
};

QString valueOr(const QVariant& value, const QString& fallback)
{
    const QString text = value.toString();
    // Any value that converts to empty text, including a missing one, falls back.
    return text.isEmpty() ? fallback : text;
}

} // namespace

ReceivedFileDialog::ReceivedFileDialog(const QString& path, const QVariantMap& beacon, QWidget* parent)
    : QDialog(parent), _path(path)
{
    setObjectName(QStringLiteral("receivedFileDialog"));
    setWindowTitle(L::get(QStringLiteral("encrypted_file_received")));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel;
    // The lock icon is 32 px, tinted with the palette's highlight colour.
    icon->setPixmap(appPixmap(QStringLiteral("lock"), 32, palette().color(QPalette::Highlight)));
    heading->addWidget(icon);
    heading->addWidget(plain(L::get(QStringLiteral("encrypted_file_received")), "titleLarge"), 1);
    column->addLayout(heading);

    const QVariantMap metadata = beacon.value(QStringLiteral("metadata")).toMap();
    auto* rows = new QFormLayout;
    // Shows the beacon's original file name when present, else the last segment of the path.
    auto* name = plain(received::displayName(path, beacon));
    name->setObjectName(QStringLiteral("receivedFileName"));
    rows->addRow(oneLine(L::get(QStringLiteral("received_row_file"))), name);
    rows->addRow(oneLine(L::get(QStringLiteral("received_row_type"))), plain(typeLabel(beacon)));
    // A missing or empty sender_info shows the translated unknown_sender.
    auto* sender = plain(valueOr(metadata.value(QStringLiteral("sender_info")), L::get(QStringLiteral("unknown_sender"))));
    sender->setObjectName(QStringLiteral("receivedSender"));
    rows->addRow(oneLine(L::get(QStringLiteral("received_row_sender"))), sender);
    column->addLayout(rows);

    const received::Restrictions restrictions = received::restrictionsOf(beacon);
    // The restrictions heading and chips appear only when at least one flag is a real boolean
    // true.
    if (restrictions.any()) {
        column->addWidget(plain(L::get(QStringLiteral("access_restrictions")), "titleMedium"));
        auto* chips = new QHBoxLayout;
        // Chips are laid out geo, time, images, unlike the struct's time, geo, images order; each
        // chip's object name is its translation key.
        const std::pair<bool, const char*> flags[] = {{restrictions.geo, "received_chip_geo"},
                                                      {restrictions.time, "received_chip_time"},
                                                      {restrictions.images, "received_chip_images"}};
        for (const auto& [set, key] : flags) {
            if (!set)
                continue;
            auto* chip = oneLine(L::get(QString::fromLatin1(key)));
            chip->setObjectName(QString::fromLatin1(key));
            chip->setProperty("card", true);
            chip->setContentsMargins(8, 4, 8, 4);
            chips->addWidget(chip);
        }
        // The stretch keeps the chips packed to the left.
        chips->addStretch(1);
        column->addLayout(chips);
    }

    auto* buttons = new QDialogButtonBox;
    // Later leads to no further step in the handler, and Decrypt is the default button.
    addButton(buttons, this, "later", Later, false);
    addButton(buttons, this, "details", Details, false);
    addButton(buttons, this, "decrypt_action", Decrypt, true);
    column->addWidget(buttons);
}

FileInfoDialog::FileInfoDialog(const QString& path, const QVariantMap& info, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fileInfoDialog"));
    setWindowTitle(L::get(QStringLiteral("file_information")));
    setModal(true);
    // info holds the beacon under "beacon", with file_size and modified at its top level.
    const QVariantMap beacon = info.value(QStringLiteral("beacon")).toMap();
    const QVariantMap metadata = beacon.value(QStringLiteral("metadata")).toMap();
    const QVariantMap security = beacon.value(QStringLiteral("security")).toMap();
    const QString unknown = L::get(QStringLiteral("unknown"));
    // Empty text becomes nullopt, so formatDate shows "unknown" instead of "invalid_date".
    const auto optionalText = [](const QVariant& v) {
        return v.toString().isEmpty() ? std::nullopt : std::optional<QString>(v.toString());
    };

    auto* column = new QVBoxLayout(this);
    column->addWidget(plain(L::get(QStringLiteral("file_information")), "titleLarge"));
    Sections sections(column);
    sections.heading("basic_information");
    auto* name = plain(valueOr(metadata.value(QStringLiteral("original_filename")), unknown));
    name->setObjectName(QStringLiteral("infoFileName"));
    sections.row(L::get(QStringLiteral("file_name")), name);
    sections.row(L::get(QStringLiteral("file_size")),
                  plain(received::formatFileSize(info.value(QStringLiteral("file_size")).toLongLong())));
    sections.row(L::get(QStringLiteral("modification_date")),
                  plain(received::formatDate(optionalText(info.value(QStringLiteral("modified"))))));
    sections.row(L::get(QStringLiteral("encryption_type")), plain(typeLabel(beacon)));

    sections.heading("security");
    sections.row(L::get(QStringLiteral("beacon_id")), plain(valueOr(beacon.value(QStringLiteral("beacon_id")), unknown)));
    sections.row(L::get(QStringLiteral("version")), plain(valueOr(beacon.value(QStringLiteral("version")), unknown)));
    sections.row(L::get(QStringLiteral("created_at")),
                plain(received::formatDate(optionalText(beacon.value(QStringLiteral("created_at"))))));
    // Only a value that converts to true shows yes; a missing value shows no.
    const bool military = security.value(QStringLiteral("requires_military_clearance")).toBool();
    sections.row(L::get(QStringLiteral("security_level")), plain(L::get(military ? QStringLiteral("yes") : QStringLiteral("no"))));

    const received::Restrictions restrictions = received::restrictionsOf(beacon);
    if (restrictions.any()) {
        sections.heading("access_restrictions");
        // Each set flag adds one row, in the order time, geo, images.
        if (restrictions.time)
            sections.row(QStringLiteral("⏰ ") + L::get(QStringLiteral("time")) + QLatin1Char(':'),
                           plain(L::get(QStringLiteral("active"))));
        if (restrictions.geo)
            sections.row(QStringLiteral("📍 ") + L::get(QStringLiteral("location")) + QLatin1Char(':'),
                           plain(L::get(QStringLiteral("required"))));
        if (restrictions.images)
            sections.row(QStringLiteral("🖼️ ") + L::get(QStringLiteral("visual_password_mode")) + QLatin1Char(':'),
                           plain(L::get(QStringLiteral("required"))));
    }
    // path is not shown anywhere in this dialog.
    Q_UNUSED(path);

    auto* buttons = new QDialogButtonBox;
    // Close ends with its own code; only Decrypt leads anywhere in the handler.
    addButton(buttons, this, "close", Close, false);
    addButton(buttons, this, "decrypt_action", Decrypt, true);
    column->addWidget(buttons);
}

} // namespace quillora

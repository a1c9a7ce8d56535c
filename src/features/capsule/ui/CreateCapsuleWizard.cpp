/*
 * Runs a three-step Qt wizard that composes a capsule's title, message and attachments, sets its
 * unlock conditions, and then creates it through the capsule service. The constructor builds a
 * stepper row, three stacked pages and a Back/Continue pair, then seeds the fields. Each handler
 * writes user input into `_draft`, the attachment and image lists or the widgets themselves, and
 * then calls `_refresh`, which re-derives every label, visibility and enabled state from that
 * state. `selectCategory` and `selectTemplate` move `_categoryId` and `_templateId`, and
 * `_refreshTemplates` rebuilds the template combo boxes from them. `create` packs everything into
 * a request and runs the service in the background behind a blocking overlay; `_finishCreate` then
 * offers sharing and navigates. Camera and voice recordings are held by `CapsuleCaptures` until
 * they are taken as attachments or discarded on cancel, close, destruction or success.
 */
#include "features/capsule/ui/CreateCapsuleWizard.h"

#include "core/platform/Clock.h"
#include "core/platform/FilePicker.h"
#include "core/platform/Preferences.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleCaptures.h"
#include "features/capsule/CapsuleService.h"
#include "features/capsule/ui/CapsuleCaptureDialogs.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "features/capsule/ui/TextFieldKeys.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/BottomNotice.h"
#include "ui/LocationPicker.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

namespace quillora {

namespace {

// Looks up the localized string for a Latin-1 key, so every call site can pass a plain string
// literal.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Formats a coordinate with six digits after the point, for example 55.75 becomes "55.750000".
QString two(double v)
{
    return QString::number(v, 'f', 6);
}

// Builds a checkable, text-styled button for a foldable section. The label set here is replaced by
// `_refresh`, which adds an open or closed arrow in front of the same key.
QPushButton* toggleButton(const char* key, const char* objectName)
{
    auto* b = new QPushButton(text(key));
    b->setObjectName(QString::fromLatin1(objectName));
    b->setCheckable(true);
    b->setProperty("variant", "text");
    return b;
}

} // namespace

CreateCapsuleWizard::CreateCapsuleWizard(Navigation& navigation, CreateCapsuleServices services,
                                         std::shared_ptr<capsule_ui::CapsuleEditSeed> seed, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services)), _editing(bool(seed))
{
    setObjectName(QStringLiteral("createCapsuleWizard"));
    // The capture store is created before any page is built because the camera and voice dialogs
    // work against it, and the destructor, `closeEvent`, `previous` and `reset` all discard
    // through it.
    _captures = std::make_unique<CapsuleCaptures>(_services.captureFolder, _services.random);
    // A device probe supplied in the services takes precedence; without one the platform check
    // decides. Both flags are read once here and only used by `_refresh` and the capture actions
    // afterwards.
    _hasCamera = _services.hasCamera ? _services.hasCamera() : hasCameraDevice();
    _hasMicrophone = _services.hasMicrophone ? _services.hasMicrophone() : hasMicrophoneDevice();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* stepper = new QHBoxLayout;
    stepper->setContentsMargins(24, 12, 24, 0);
    // The label index matches the page index, so `_refresh` can make label `_step` bold and enable
    // every label up to it.
    for (const char* key : {"capsule_step_compose", "capsule_step_protection", "capsule_step_export"}) {
        auto* label = new QLabel(text(key));
        label->setObjectName(QStringLiteral("stepLabel"));
        _stepLabels << label;
        stepper->addWidget(label);
        stepper->addStretch(1);
    }
    column->addLayout(stepper);

    _pages = new QStackedWidget;
    // Pages are added in the order compose, protection, export, and `_step` values 0, 1 and 2 in
    // `next`, `previous` and `_refresh` rely on this order.
    for (int i = 0; i < 3; ++i) {
        auto* content = new QWidget;
        if (i == 0)
            _buildCompose(content);
        else if (i == 1)
            _buildProtection(content);
        else
            _buildExport(content);
        // Each page is wrapped in a scrolling column that is 900 pixels wide.
        _pages->addWidget(AppShell::scrollingColumn(content, 900));
    }
    column->addWidget(_pages, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 16);
    // The back button starts out as "cancel" because the wizard opens on step 0; `_refresh`
    // switches it to "back" on later steps.
    _back = new QPushButton(text("cancel"));
    _back->setObjectName(QStringLiteral("wizardBack"));
    connect(_back, &QPushButton::clicked, this, &CreateCapsuleWizard::previous);
    _continue = new QPushButton(text("capsule_continue"));
    _continue->setObjectName(QStringLiteral("wizardContinue"));
    _continue->setProperty("variant", "filled");
    _continue->setDefault(true);
    connect(_continue, &QPushButton::clicked, this, &CreateCapsuleWizard::next);
    buttons->addWidget(_back);
    buttons->addStretch(1);
    buttons->addWidget(_continue);
    column->addLayout(buttons);

    // A seed means the wizard edits an existing capsule, which selects the edit title here and the
    // "updated" notice in `_finishCreate`.
    auto* shell = new AppShell(text(_editing ? "capsule_edit_title" : "capsule_create_title"), {}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    // The overlay covers the wizard while `create` runs and is dismissed through a callback before
    // the result is handled.
    _overlay = new BlockingProgressOverlay(this);


    // This must come after the page loop because `_title` and the other field pointers only exist
    // once `_buildCompose` and the other builders have run.
    _title->setText(capsule_ui::defaultTitle(_services.clock.nowLocal(), _language()));
    // `selectCategory` runs before the user templates are loaded; this works because the default
    // category is a built-in one, and only the custom category reads `_userTemplates`.
    selectCategory(QStringLiteral("social_challenges"));
    // Seed values overwrite the default title set just above.
    if (seed)
        _applySeed(*seed);
    // Saved user templates are loaded and the template widgets rebuilt so that the custom category
    // already lists them the first time the user opens it.
    _userTemplates = CustomTemplatesStore(_services.preferences).load();
    _refreshTemplates();
    _refresh();
}

CreateCapsuleWizard::~CreateCapsuleWizard()
{
    // Discards every capture that was never moved into the attachment list, so recordings do not
    // outlive the wizard.
    _captures->discardAll();
}

QString CreateCapsuleWizard::_language() const
{
    // The current application language is passed to default titles, template guidance, chain plans
    // and category hints, so all of them follow the language selected at the moment of the call.
    return AppLocalizationsService::instance().currentLanguage();
}

QString CreateCapsuleWizard::title() const
{
    return _title->text();
}

// ---- building ----

void CreateCapsuleWizard::_buildCompose(QWidget* page)
{
    // Builds the first page: the title card, a foldable templates card that also holds the chain
    // options, the message card with voice recording, and the foldable attachments and camera
    // cards.
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);

    QVBoxLayout* titleCard = nullptr;
    // `makeCard` stores the card's inner layout through the out-pointer, and the following widgets
    // are added to that layout.
    column->addWidget(makeCard(&titleCard));
    auto* titleLabel = cardHeading(text("capsule_title_label"));
    titleCard->addWidget(titleLabel);
    _title = new QLineEdit;
    _title->setObjectName(QStringLiteral("capsuleTitle"));
    _title->setPlaceholderText(text("capsule_title_hint"));
    _title->setAccessibleName(text("capsule_title_label"));
    // Setting the buddy lets the heading's mnemonic move focus to the title field.
    titleLabel->setBuddy(_title);
    titleCard->addWidget(_title);
    titleCard->addWidget(mutedText(text("capsule_title_helper")));

    QVBoxLayout* templates = nullptr;
    column->addWidget(makeCard(&templates));
    _templatesToggle = toggleButton("capsule_templates_toggle", "templatesToggle");
    templates->addWidget(_templatesToggle, 0, Qt::AlignLeft);
    _templatesSection = new QWidget;
    auto* tl = new QFormLayout(_templatesSection);
    _categories = new QComboBox;
    _categories->setObjectName(QStringLiteral("templateCategory"));
    _categories->setAccessibleName(text("capsule_template_rubric"));
    // Each combo entry carries the category id as item data; the `activated` handler reads that
    // data and passes it to `selectCategory`.
    for (const CapsuleTemplateCategory& c : capsule_templates::categories())
        _categories->addItem(capsule_templates::categoryTitle(c), c.id);
    tl->addRow(text("capsule_template_rubric"), _categories);
    // Starts empty; `_refreshTemplates` fills it with the hint for the current category.
    _categoryHint = mutedText({});
    tl->addRow(_categoryHint);
    _templates = new QComboBox;
    _templates->setObjectName(QStringLiteral("templateItem"));
    _templates->setAccessibleName(text("capsule_template_item"));
    tl->addRow(text("capsule_template_item"), _templates);
    _templateDescription = mutedText({});
    _templateDescription->setObjectName(QStringLiteral("templateDescription"));
    tl->addRow(_templateDescription);
    // Toggling swaps between the short and the long template description and shows or hides the
    // step-by-step guidance, which is why it rebuilds the template widgets.
    _descriptionToggle = new QPushButton;
    _descriptionToggle->setObjectName(QStringLiteral("templateDescriptionToggle"));
    _descriptionToggle->setCheckable(true);
    _descriptionToggle->setProperty("variant", "text");
    connect(_descriptionToggle, &QPushButton::toggled, this, [this] { _refreshTemplates(); });
    tl->addRow(_descriptionToggle);
    _templateGuidance = new QLabel;
    _templateGuidance->setObjectName(QStringLiteral("templateGuidance"));
    _templateGuidance->setWordWrap(true);
    _templateGuidance->setTextFormat(Qt::PlainText);
    _templateGuidance->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tl->addRow(_templateGuidance);
    auto* templateButtons = new QHBoxLayout;
    auto* apply = new QPushButton(text("capsule_template_apply"));
    apply->setObjectName(QStringLiteral("templateApply"));
    connect(apply, &QPushButton::clicked, this, &CreateCapsuleWizard::applySelectedTemplate);
    auto* saveMine = new QPushButton(text("capsule_template_save_mine"));
    saveMine->setObjectName(QStringLiteral("templateSaveMine"));
    // Opens a modal dialog that saves the current draft as a user template. The name is required,
    // and the sender and recipient steps can be edited one per line.
    connect(saveMine, &QPushButton::clicked, this, [this] {
        QDialog dialog(this);
        dialog.setWindowTitle(text("capsule_template_save_mine"));
        auto* form = new QFormLayout(&dialog);
        auto* name = new QLineEdit;
        name->setAccessibleName(text("capsule_template_name"));
        auto* description = new QLineEdit;
        description->setAccessibleName(text("capsule_template_description"));
        // One step per line, prefilled from the template shown.
        const auto steps = [](const QStringList& lines) {
            auto* edit = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
            CtrlTabLeaves::install(edit);
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 16);
            return edit;
        };
        // Guidance comes from the built-in template with the selected id, and a user template with
        // the same id replaces it, so the dialog shows the steps the user last saw.
        capsule_ui::TemplateGuidance shown;
        if (const std::optional<CapsuleScenarioTemplate> current = capsule_templates::templateById(_templateId))
            shown = capsule_ui::templateGuidance(*current, _language());
        for (const CapsuleScenarioTemplate& mine : _userTemplates)
            if (mine.id == _templateId)
                shown = capsule_ui::templateGuidance(mine, _language());
        auto* senderSteps = steps(shown.sender);
        senderSteps->setAccessibleName(text("capsule_template_sender_flow_title"));
        auto* recipientSteps = steps(shown.recipient);
        recipientSteps->setAccessibleName(text("capsule_template_recipient_flow_title"));
        form->addRow(text("capsule_template_name"), name);
        form->addRow(text("capsule_template_description"), description);
        form->addRow(text("capsule_template_sender_flow_title"), senderSteps);
        form->addRow(text("capsule_template_recipient_flow_title"), recipientSteps);
        auto* box = new QDialogButtonBox;
        box->addButton(text("ok"), QDialogButtonBox::AcceptRole);
        box->addButton(text("cancel"), QDialogButtonBox::RejectRole);
        connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        form->addRow(box);
        // Cancelling the dialog discards everything typed into it.
        if (dialog.exec() != QDialog::Accepted)
            return;
        // A name that is blank after trimming aborts the save; the dialog is already closed at
        // this point, so its input is lost.
        if (name->text().trimmed().isEmpty()) {
            _showMessage(text("capsule_template_enter_name"));
            return;
        }
        CapsuleScenarioTemplate t;
        // The id is "custom_" followed by the current clock milliseconds, for example
        // "custom_123456".
        t.id = QStringLiteral("custom_") + QString::number(_services.clock.nowMillis());
        t.categoryId = QString::fromLatin1(capsule_templates::kCustomCategory);
        // Both language variants receive the same typed text, so the template looks the same in
        // either language.
        t.titleEn = t.titleRu = name->text().trimmed();
        t.descriptionEn = t.descriptionRu =
            description->text().trimmed().isEmpty() ? QStringLiteral("Custom user scenario") : description->text().trimmed();
        t.messageEn = t.messageRu = _message->toPlainText();
        t.mode = _draft.mode;
        t.attachmentsAccess = _draft.access;
        // The requirement flags mirror the current draft: time when a start exists, geo when a
        // target exists, and password when the password field is not empty.
        t.requiresTime = _draft.start.has_value();
        t.requiresGeo = _draft.target.has_value();
        t.requiresPassword = !_password->password().isEmpty();
        const QDateTime now = _services.clock.nowLocal();
        // Converts the gap between now and the draft start into whole minutes clamped to
        // 0..525600. For example, a start 90 minutes ahead gives 90, and a start already in the
        // past gives a negative value that is clamped to 0.
        t.defaultStartDelayMinutes = _draft.start ? std::clamp<qint64>(now.secsTo(*_draft.start) / 60, 0, 525600) : 0;
        // The window is the span from start to end in minutes with the same clamp, and it is 0
        // unless both ends are set.
        t.defaultWindowMinutes =
            _draft.start && _draft.end ? std::clamp<qint64>(_draft.start->secsTo(*_draft.end) / 60, 0, 525600) : 0;
        t.recommendedRadiusMeters = _draft.radius;
        // Splits the editor text into trimmed, non-empty lines, so blank lines and surrounding
        // spaces never become steps.
        const auto lines = [](const QPlainTextEdit* edit) {
            QStringList out;
            for (const QString& line : edit->toPlainText().split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty())
                    out << line.trimmed();
            return out;
        };
        t.senderFlowEn = t.senderFlowRu = lines(senderSteps);
        t.recipientFlowEn = t.recipientFlowRu = lines(recipientSteps);
        // The new template is appended and the whole list is written back. The current category is
        // not changed, so the template only appears in the list when the custom category is
        // selected.
        _userTemplates << t;
        CustomTemplatesStore(_services.preferences).save(_userTemplates);
        _showMessage(text("capsule_template_saved"));
        _refreshTemplates();
    });
    _templateDelete = new QPushButton(text("capsule_template_delete"));
    _templateDelete->setObjectName(QStringLiteral("templateDelete"));
    // Deletion only acts on a template whose id is in `_userTemplates`; a selected built-in
    // template is not found there, and the handler returns without asking.
    connect(_templateDelete, &QPushButton::clicked, this, [this] {
        const auto it = std::find_if(_userTemplates.begin(), _userTemplates.end(),
                                     [this](const CapsuleScenarioTemplate& t) { return t.id == _templateId; });
        if (it == _userTemplates.end())
            return;
        QMessageBox box(QMessageBox::Question, text("capsule_template_delete_title"),
                        L::fmt(QStringLiteral("capsule_template_delete_body"),
                               {{QStringLiteral("name"), capsule_templates::templateTitle(*it)}}),
                        QMessageBox::NoButton, this);
        box.addButton(text("cancel"), QMessageBox::RejectRole);
        QAbstractButton* confirm = box.addButton(text("capsule_template_delete"), QMessageBox::AcceptRole);
        box.exec();
        // Any outcome except the confirm button, including Cancel, Escape or closing the box,
        // leaves the template in place.
        if (box.clickedButton() != confirm)
            return;
        _userTemplates.erase(it);
        CustomTemplatesStore(_services.preferences).save(_userTemplates);
        _showMessage(text("capsule_template_deleted"));
        // Reselecting the custom category moves `_templateId` to the first remaining user
        // template, or clears it when none are left.
        selectCategory(QString::fromLatin1(capsule_templates::kCustomCategory));
    });
    templateButtons->addWidget(apply);
    templateButtons->addWidget(saveMine);
    templateButtons->addWidget(_templateDelete);
    templateButtons->addStretch(1);
    tl->addRow(templateButtons);
    templates->addWidget(_templatesSection);
    connect(_templatesToggle, &QPushButton::toggled, this, [this] { _refresh(); });
    // `activated` is used instead of `currentIndexChanged` because Qt emits it only for user
    // choices, so the `setCurrentIndex` calls inside `_refreshTemplates` do not call back into
    // `selectCategory` or `selectTemplate`.
    connect(_categories, &QComboBox::activated, this,
            [this](int i) { selectCategory(_categories->itemData(i).toString()); });
    connect(_templates, &QComboBox::activated, this, [this](int i) { selectTemplate(_templates->itemData(i).toString()); });

    // The chain options sit inside the templates card; `_refresh` shows them only while templates
    // are open and the category is social_challenges.
    _chainSection = new QWidget;
    auto* cl = new QVBoxLayout(_chainSection);
    cl->setContentsMargins(0, 0, 0, 0);
    _chainSwitch = new QCheckBox(text("capsule_chain_enable"));
    _chainSwitch->setObjectName(QStringLiteral("chainSwitch"));
    _chainSwitch->setToolTip(text("capsule_chain_enable_hint"));
    cl->addWidget(_chainSwitch);
    cl->addWidget(mutedText(text("capsule_chain_enable_hint")));
    auto* chainFields = new QWidget;
    chainFields->setObjectName(QStringLiteral("chainFields"));
    auto* chainForm = new QFormLayout(chainFields);
    chainForm->setContentsMargins(0, 0, 0, 0);
    _chainSteps = new QSpinBox;
    _chainSteps->setObjectName(QStringLiteral("chainSteps"));
    // The number of chain steps is limited to 2..7 and defaults to 3; `reset` restores the 3.
    _chainSteps->setRange(2, 7);
    _chainSteps->setValue(3);
    _chainSteps->setAccessibleName(text("capsule_chain_steps"));
    chainForm->addRow(text("capsule_chain_steps"), _chainSteps);
    _chainTheme = new QLineEdit;
    _chainTheme->setObjectName(QStringLiteral("chainTheme"));
    _chainTheme->setPlaceholderText(text("capsule_chain_theme_hint"));
    _chainTheme->setAccessibleName(text("capsule_chain_theme"));
    chainForm->addRow(text("capsule_chain_theme"), _chainTheme);
    cl->addWidget(chainFields);
    _chainAppend = new QCheckBox(text("capsule_chain_append_plan"));
    _chainAppend->setObjectName(QStringLiteral("chainAppend"));
    _chainAppend->setChecked(true);
    cl->addWidget(_chainAppend);
    _chainPreview = mutedText({});
    _chainPreview->setObjectName(QStringLiteral("chainPreview"));
    cl->addWidget(_chainPreview);
    templates->addWidget(_chainSection);
    // The switch writes `_draft.chainMode`. `_refresh` sets the switch back from that field, and
    // that emits `toggled` again only when the value actually differs, so the two stay in step.
    connect(_chainSwitch, &QCheckBox::toggled, this, [this](bool on) {
        _draft.chainMode = on;
        _refresh();
    });
    // The step count is not stored in `_draft`; the preview, `create` and the chain worker read it
    // straight from the spin box.
    connect(_chainSteps, &QSpinBox::valueChanged, this, [this] { _refresh(); });
    // `textEdited` fires only on user typing, so `_refresh` can call `setText` on this field with
    // `_draft.theme` without the handler running again.
    connect(_chainTheme, &QLineEdit::textEdited, this, [this](const QString& t) {
        _draft.theme = t;
        _refresh();
    });

    QVBoxLayout* messageCard = nullptr;
    column->addWidget(makeCard(&messageCard));
    messageCard->addWidget(cardHeading(text("capsule_message_label")));
    _message = new QPlainTextEdit;
    CtrlTabLeaves::install(_message);
    _message->setObjectName(QStringLiteral("capsuleMessageEdit"));
    _message->setPlaceholderText(text("capsule_message_hint"));
    _message->setAccessibleName(text("capsule_message_label"));
    // The editor is fixed at six text lines plus 16 pixels of padding.
    _message->setFixedHeight(_message->fontMetrics().lineSpacing() * 6 + 16);
    // `textChanged` also fires on `setPlainText` and `clear`, so `_draft.message` stays in step
    // when a template, a seed or `reset` rewrites the editor.
    connect(_message, &QPlainTextEdit::textChanged, this, [this] { _draft.message = _message->toPlainText(); });
    messageCard->addWidget(_message);
    _voice = new QPushButton(themedIcon(QStringLiteral("bolt"), QPalette::ButtonText), text("capsule_voice_label"));
    _voice->setObjectName(QStringLiteral("voiceButton"));
    _voice->setToolTip(text("capsule_voice_hint_record"));
    connect(_voice, &QPushButton::clicked, this, &CreateCapsuleWizard::recordVoice);
    messageCard->addWidget(_voice, 0, Qt::AlignLeft);

    QVBoxLayout* files = nullptr;
    column->addWidget(makeCard(&files));
    _attachmentsToggle = toggleButton("capsule_attachments_toggle", "attachmentsToggle");
    files->addWidget(_attachmentsToggle, 0, Qt::AlignLeft);
    _attachmentsSection = new QWidget;
    auto* al = new QVBoxLayout(_attachmentsSection);
    al->setContentsMargins(0, 0, 0, 0);
    _attachmentCount = new QLabel;
    _attachmentCount->setObjectName(QStringLiteral("attachmentCount"));
    al->addWidget(_attachmentCount);
    auto* add = new QPushButton(themedIcon(QStringLiteral("folder"), QPalette::ButtonText), text("capsule_add_attachments"));
    add->setObjectName(QStringLiteral("addAttachments"));
    // The picker may throw, and the exception is shown as a friendly message. An empty optional
    // means the user cancelled, and nothing changes.
    connect(add, &QPushButton::clicked, this, [this] {
        std::optional<QStringList> chosen;
        try {
            chosen = _services.picker.pickFiles(text("capsule_add_attachments"));
        } catch (const std::exception& e) {
            _showMessage(ErrorHandler::getUserFriendlyError(e));
            return;
        }
        if (chosen)
            addFiles(*chosen);
    });
    al->addWidget(add, 0, Qt::AlignLeft);
    _attachmentList = new QListWidget;
    _attachmentList->setObjectName(QStringLiteral("attachmentList"));
    _attachmentList->setAccessibleName(text("capsule_attachments_toggle"));
    _attachmentList->setMaximumHeight(160);
    al->addWidget(_attachmentList);
    _removeAttachment = new QPushButton(text("capsule_attachment_remove"));
    _removeAttachment->setObjectName(QStringLiteral("removeAttachment"));
    // `currentRow` is -1 when nothing is selected and 0 on the "no attachments" placeholder row;
    // `removeAttachment` ignores both because it checks the index against `_attachments`.
    connect(_removeAttachment, &QPushButton::clicked, this, [this] { removeAttachment(_attachmentList->currentRow()); });
    al->addWidget(_removeAttachment, 0, Qt::AlignLeft);
    al->addWidget(cardHeading(text("capsule_attachments_access")));
    _accessGroup = new QButtonGroup(this);
    auto* inApp = new QRadioButton(text("capsule_attachments_in_app"));
    inApp->setObjectName(QStringLiteral("accessInApp"));
    auto* allow = new QRadioButton(text("capsule_attachments_allow_save"));
    allow->setObjectName(QStringLiteral("accessAllowSave"));
    // The button ids are the enum values, so `idClicked` converts the id straight back into the
    // enum, and `_refresh` finds the button for `_draft.access` by the same id.
    _accessGroup->addButton(inApp, int(CapsuleAttachmentAccess::inAppOnly));
    _accessGroup->addButton(allow, int(CapsuleAttachmentAccess::allowSave));
    al->addWidget(inApp);
    al->addWidget(allow);
    al->addWidget(mutedText(text("capsule_attachments_access_hint")));
    connect(_accessGroup, &QButtonGroup::idClicked, this,
            [this](int id) { _draft.access = CapsuleAttachmentAccess(id); });
    files->addWidget(_attachmentsSection);
    connect(_attachmentsToggle, &QPushButton::toggled, this, [this] { _refresh(); });

    QVBoxLayout* camera = nullptr;
    column->addWidget(makeCard(&camera));
    _cameraToggle = toggleButton("capsule_camera_toggle", "cameraToggle");
    camera->addWidget(_cameraToggle, 0, Qt::AlignLeft);
    _cameraSection = new QWidget;
    auto* camLayout = new QVBoxLayout(_cameraSection);
    camLayout->setContentsMargins(0, 0, 0, 0);
    camLayout->addWidget(cardHeading(text("capsule_camera_title")));
    camLayout->addWidget(mutedText(text("capsule_camera_desc")));
    auto* camButtons = new QHBoxLayout;
    _photo = new QPushButton(text("capsule_camera_photo"));
    _photo->setObjectName(QStringLiteral("cameraPhoto"));
    _video = new QPushButton(text("capsule_camera_video"));
    _video->setObjectName(QStringLiteral("cameraVideo"));
    _series = new QPushButton(text("capsule_camera_series"));
    _series->setObjectName(QStringLiteral("cameraSeries"));
    for (QPushButton* b : {_photo, _video, _series})
        camButtons->addWidget(b);
    // The modes 0, 1 and 2 are cast to `CapsuleCameraDialog::Mode`; only mode 2 (series) may take
    // more than one capture.
    connect(_photo, &QPushButton::clicked, this, [this] { captureWithCamera(0); });
    connect(_video, &QPushButton::clicked, this, [this] { captureWithCamera(1); });
    connect(_series, &QPushButton::clicked, this, [this] { captureWithCamera(2); });
    camButtons->addStretch(1);
    camLayout->addLayout(camButtons);
    _cameraNote = mutedText({});
    _cameraNote->setObjectName(QStringLiteral("cameraNote"));
    camLayout->addWidget(_cameraNote);
    camera->addWidget(_cameraSection);
    connect(_cameraToggle, &QPushButton::toggled, this, [this] { _refresh(); });
    column->addStretch(1);
}

void CreateCapsuleWizard::_buildProtection(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    // Filled by `_refresh` with the selected built-in template's lock requirements, and visible
    // only while the templates section is open.
    _lockProfile = mutedText({});
    _lockProfile->setObjectName(QStringLiteral("lockProfile"));
    column->addWidget(_lockProfile);

    QVBoxLayout* pw = nullptr;
    column->addWidget(makeCard(&pw));
    pw->addWidget(cardHeading(text("capsule_policy_password")));
    _password = new NewPasswordField(text("capsule_password_hint"));
    _password->setObjectName(QStringLiteral("capsuleNewPassword"));
    // Keeps `_draft.password` in step with the field, because `applySelectedTemplate` and
    // `clearConditions` read or reset the draft copy.
    connect(_password, &NewPasswordField::changed, this, [this] { _draft.password = _password->password(); });
    pw->addWidget(_password);

    QVBoxLayout* more = nullptr;
    column->addWidget(makeCard(&more));
    _conditionsToggle = toggleButton("capsule_additional_conditions_toggle", "conditionsToggle");
    more->addWidget(_conditionsToggle, 0, Qt::AlignLeft);
    _conditionsSection = new QWidget;
    auto* cl = new QVBoxLayout(_conditionsSection);
    cl->setContentsMargins(0, 0, 0, 0);
    _modeGroup = new QButtonGroup(this);
    auto* any = new QRadioButton(text("capsule_mode_or"));
    any->setObjectName(QStringLiteral("modeOr"));
    auto* all = new QRadioButton(text("capsule_mode_and"));
    all->setObjectName(QStringLiteral("modeAnd"));
    // Button ids are the `DecryptionMode` values, and `_refresh` checks the button that matches
    // `_draft.mode`.
    _modeGroup->addButton(any, int(DecryptionMode::or_));
    _modeGroup->addButton(all, int(DecryptionMode::and_));
    connect(_modeGroup, &QButtonGroup::idClicked, this, [this](int id) { _draft.mode = DecryptionMode(id); });
    cl->addWidget(any);
    cl->addWidget(all);
    // The start and end buttons have no text here; `_refresh` shows either the chosen local time
    // or the matching "add" prompt, and hides the end button until a start exists.
    _startButton = new QPushButton;
    _startButton->setObjectName(QStringLiteral("timeStart"));
    _startButton->setIcon(themedIcon(QStringLiteral("clock"), QPalette::ButtonText));
    connect(_startButton, &QPushButton::clicked, this, &CreateCapsuleWizard::pickStart);
    _endButton = new QPushButton;
    _endButton->setObjectName(QStringLiteral("timeEnd"));
    connect(_endButton, &QPushButton::clicked, this, &CreateCapsuleWizard::pickEnd);
    _countdown = new QCheckBox(text("capsule_show_unlock_timer"));
    _countdown->setObjectName(QStringLiteral("countdown"));
    connect(_countdown, &QCheckBox::toggled, this, [this](bool on) { _draft.countdown = on; });
    cl->addWidget(_startButton, 0, Qt::AlignLeft);
    cl->addWidget(_endButton, 0, Qt::AlignLeft);
    cl->addWidget(_countdown);
    _geoButton = new QPushButton;
    _geoButton->setObjectName(QStringLiteral("geoTarget"));
    _geoButton->setIcon(themedIcon(QStringLiteral("pin"), QPalette::ButtonText));
    connect(_geoButton, &QPushButton::clicked, this, &CreateCapsuleWizard::pickLocation);
    cl->addWidget(_geoButton, 0, Qt::AlignLeft);
    _radiusLabel = new QLabel;
    cl->addWidget(_radiusLabel);
    _radius = new QSlider(Qt::Horizontal);
    _radius->setObjectName(QStringLiteral("geoRadius"));
    // The slider moves in whole radius steps: position v stands for v × kRadiusStep metres, so its
    // range is the minimum and maximum radius divided by the step.
    _radius->setRange(capsule_ui::kRadiusMin / capsule_ui::kRadiusStep, capsule_ui::kRadiusMax / capsule_ui::kRadiusStep);
    _radius->setAccessibleName(text("capsule_geo_radius"));
    _radiusLabel->setBuddy(_radius);
    // A slider move stores the radius in metres. `_refresh` later sets the slider under a signal
    // blocker, so this handler does not run again for that update.
    connect(_radius, &QSlider::valueChanged, this, [this](int v) {
        _draft.radius = v * capsule_ui::kRadiusStep;
        _refresh();
    });
    cl->addWidget(_radius);
    _imagesButton = new QPushButton;
    _imagesButton->setObjectName(QStringLiteral("visualImages"));
    _imagesButton->setIcon(themedIcon(QStringLiteral("image"), QPalette::ButtonText));
    connect(_imagesButton, &QPushButton::clicked, this, &CreateCapsuleWizard::pickImages);
    cl->addWidget(_imagesButton, 0, Qt::AlignLeft);
    cl->addWidget(mutedText(text("capsule_policy_privacy_note")));
    auto* resetButton = new QPushButton(text("capsule_reset_conditions"));
    resetButton->setObjectName(QStringLiteral("resetConditions"));
    connect(resetButton, &QPushButton::clicked, this, &CreateCapsuleWizard::clearConditions);
    cl->addWidget(resetButton, 0, Qt::AlignLeft);
    more->addWidget(_conditionsSection);
    connect(_conditionsToggle, &QPushButton::toggled, this, [this] { _refresh(); });
    column->addStretch(1);
}

void CreateCapsuleWizard::_buildExport(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    QVBoxLayout* card = nullptr;
    column->addWidget(makeCard(&card));
    // Shows only the attachment count, which `_refresh` rewrites every time it runs.
    _summary = new QLabel;
    _summary->setObjectName(QStringLiteral("exportSummary"));
    card->addWidget(_summary);
    card->addWidget(mutedText(text("capsule_summary_note")));
    card->addWidget(mutedText(text("capsule_share_hint")));
    column->addStretch(1);
}

// ---- state ----

void CreateCapsuleWizard::_applySeed(const capsule_ui::CapsuleEditSeed& seed)
{
    const QString title = seed.title.trimmed();
    // A seed title that is blank after trimming falls back to the generated default title.
    _title->setText(title.isEmpty() ? capsule_ui::defaultTitle(_services.clock.nowLocal(), _language()) : title);
    _message->setPlainText(seed.message);
    // Both password fields receive the seed password, so `matches()` holds and `next` accepts step
    // 1 without retyping.
    _password->first()->edit()->setText(seed.password.value_or(QString()));
    _password->confirmation()->edit()->setText(seed.password.value_or(QString()));
    // Attachments and images are cut to their limits, so a seed that holds more than allowed is
    // truncated instead of rejected.
    _attachments = seed.attachments.mid(0, capsule::kMaxAttachments);
    _draft.mode = seed.mode;
    _draft.access = seed.access;
    _draft.start = seed.start;
    _draft.end = seed.end;
    _images = seed.images.mid(0, capsule_ui::kMaxImages);
    _draft.target = seed.target;
    _draft.radius = capsule_ui::snapRadius(seed.radius);
    // The countdown is kept only when the seed also has a start time, because there is nothing to
    // count down to otherwise.
    _draft.countdown = seed.countdown && seed.start.has_value();
    _attachmentsToggle->setChecked(!_attachments.isEmpty());
    // The conditions section opens whenever the seed has any of the four condition flags, so the
    // edited conditions are visible. This method does not call `_refresh`; the constructor does
    // that afterwards.
    _conditionsToggle->setChecked(seed.imagesFlag || seed.timeFlag || seed.geoFlag || seed.passwordFlag);
    _draft.chainMode = false;
    _draft.theme.clear();
}

// Returns to an empty step 0 after a capsule was created, for example when the user picks "create
// new" in the share dialog. The template category and selection are left as they were.
void CreateCapsuleWizard::reset()
{
    _step = 0;
    _title->setText(capsule_ui::defaultTitle(_services.clock.nowLocal(), _language()));
    _message->clear();
    _password->clear();
    _attachments.clear();
    // Recordings that were never attached are deleted along with the cleared attachment list.
    _captures->discardAll();
    _images.clear();
    _draft.start.reset();
    _draft.end.reset();
    _draft.countdown = false;
    _draft.target.reset();
    _draft.radius = capsule_ui::kDefaultRadius;
    _draft.mode = DecryptionMode::or_;
    for (QPushButton* t : {_templatesToggle, _attachmentsToggle, _cameraToggle, _conditionsToggle})
        t->setChecked(false);
    _draft.chainMode = false;
    _chainSteps->setValue(3);
    _chainAppend->setChecked(true);
    _draft.theme.clear();
    // Clearing `_created` drops the record of the capsule just made, so the wizard starts a new
    // one.
    _created.reset();
    _refresh();
}

void CreateCapsuleWizard::selectCategory(const QString& categoryId)
{
    _categoryId = categoryId;
    // The custom category lists the user's saved templates; every other id asks the built-in
    // catalogue.
    const QList<CapsuleScenarioTemplate> list =
        categoryId == QLatin1String(capsule_templates::kCustomCategory) ? _userTemplates
                                                                        : capsule_templates::templatesForCategory(categoryId);
    // The first template of the list becomes the selection, or none when the category is empty. An
    // empty id hides the description toggle and disables delete in `_refreshTemplates`.
    _templateId = list.isEmpty() ? QString() : list.first().id;
    _descriptionToggle->setChecked(false);
    // Chain mode only exists for social_challenges, so leaving that category switches it off;
    // `create` also checks the category before building a chain.
    if (categoryId != QLatin1String("social_challenges"))
        _draft.chainMode = false;
    _refreshTemplates();
    _refresh();
}

void CreateCapsuleWizard::selectTemplate(const QString& templateId)
{
    _templateId = templateId;
    _descriptionToggle->setChecked(false);
    // Some templates switch chain mode on; selecting a template never switches it off.
    if (capsule_ui::templateTurnsChainOn(templateId))
        _draft.chainMode = true;
    _refreshTemplates();
    _refresh();
}

void CreateCapsuleWizard::applySelectedTemplate()
{
    // Built-in templates are searched first, then the user's own, so a user template is only used
    // when no built-in one has the same id.
    std::optional<CapsuleScenarioTemplate> t = capsule_templates::templateById(_templateId);
    if (!t)
        for (const CapsuleScenarioTemplate& mine : _userTemplates)
            if (mine.id == _templateId)
                t = mine;
    if (!t)
        return;
    // The draft's password copy is refreshed from the field before `applyTemplate` receives the
    // draft.
    _draft.password = _password->password();
    // `applyTemplate` rewrites the draft and returns the notice to show; the message editor is
    // then reloaded from the draft because it is not bound to it.
    const QString notice = capsule_ui::applyTemplate(_draft, *t, _services.clock.nowLocal(), _language());
    _message->setPlainText(_draft.message);
    _showMessage(notice);
    _refresh();
}

void CreateCapsuleWizard::_refreshTemplates()
{
    // When the category id is not among the combo items, `findData` returns -1, and the index
    // falls back to 0.
    _categories->setCurrentIndex(std::max(0, _categories->findData(_categoryId)));
    const bool custom = _categoryId == QLatin1String(capsule_templates::kCustomCategory);
    const QList<CapsuleScenarioTemplate> list = custom ? _userTemplates : capsule_templates::templatesForCategory(_categoryId);
    // The template combo is cleared and refilled, then its current index is set once at the end,
    // because clearing loses the selection.
    _templates->clear();
    QString description;
    QString guidance;
    const bool expanded = _descriptionToggle->isChecked();
    for (const CapsuleScenarioTemplate& t : list) {
        _templates->addItem(capsule_templates::templateTitle(t), t.id);
        // Only the selected template fills the description and guidance text; the others just add
        // an entry to the combo.
        if (t.id != _templateId)
            continue;
        description = expanded ? capsule_templates::templateLongDescription(t) : capsule_templates::templateDescription(t);
        // Guidance is laid out as bullet tips, a blank line, the sender heading with steps
        // numbered "1. ", "2. " and so on, then a blank line and the recipient heading numbered
        // the same way.
        const capsule_ui::TemplateGuidance g = capsule_ui::templateGuidance(t, _language());
        QStringList lines;
        for (const QString& tip : g.tips)
            lines << QStringLiteral("\u2022 ") + tip;
        lines << QString() << text("capsule_template_sender_flow_title");
        for (int i = 0; i < g.sender.size(); ++i)
            lines << QStringLiteral("%1. ").arg(i + 1) + g.sender.at(i);
        lines << QString() << text("capsule_template_recipient_flow_title");
        for (int i = 0; i < g.recipient.size(); ++i)
            lines << QStringLiteral("%1. ").arg(i + 1) + g.recipient.at(i);
        guidance = lines.join(QLatin1Char('\n'));
    }
    // A `_templateId` that is not in the list, or is empty, falls back to the first entry in the
    // combo.
    _templates->setCurrentIndex(std::max(0, _templates->findData(_templateId)));
    _templateDescription->setText(description);
    _categoryHint->setText(capsule_ui::categoryHint(_categoryId, _language()));
    _descriptionToggle->setText(text(expanded ? "capsule_template_desc_collapse_action" : "capsule_template_desc_expand_action"));
    _descriptionToggle->setVisible(!_templateId.isEmpty());
    _templateGuidance->setText(guidance);
    // Guidance appears only in the expanded state and only when the selected template produced
    // some text.
    _templateGuidance->setVisible(expanded && !guidance.isEmpty());
    // Delete is shown only in the custom category, and it is enabled only when a user template is
    // selected there.
    _templateDelete->setVisible(custom);
    _templateDelete->setEnabled(custom && !_templateId.isEmpty());
}

void CreateCapsuleWizard::_refresh()
{
    // The label for the current step is bold; labels for later steps are disabled.
    for (int i = 0; i < _stepLabels.size(); ++i) {
        QFont f = _stepLabels.at(i)->font();
        f.setBold(i == _step);
        _stepLabels.at(i)->setFont(f);
        _stepLabels.at(i)->setEnabled(i <= _step);
    }
    _pages->setCurrentIndex(_step);
    _back->setText(_step == 0 ? text("cancel") : text("back"));
    // On the last step Continue becomes the create action, matching `next`, which calls `create`
    // once `_step` is 2.
    _continue->setText(_step == 2 ? text("capsule_create_action") : text("capsule_continue"));

    _templatesSection->setVisible(_templatesToggle->isChecked());
    _chainSection->setVisible(_templatesToggle->isChecked() && _categoryId == QLatin1String("social_challenges"));
    // Pushes `_draft.chainMode` back into the switch, so changes made by `selectCategory` and
    // `selectTemplate` become visible.
    _chainSwitch->setChecked(_draft.chainMode);
    _chainTheme->setText(_draft.theme);
    // `_chainSteps->parentWidget()` is the chainFields container, so hiding it hides both the step
    // count and the theme field.
    for (QWidget* w : std::initializer_list<QWidget*>{_chainSteps->parentWidget(), _chainAppend, _chainPreview})
        w->setVisible(_draft.chainMode);
    // The foldable sections show whether they are open.
    for (auto [button, key] : std::initializer_list<std::pair<QPushButton*, const char*>>{
             {_templatesToggle, "capsule_templates_toggle"},
             {_attachmentsToggle, "capsule_attachments_toggle"},
             {_cameraToggle, "capsule_camera_toggle"},
             {_conditionsToggle, "capsule_additional_conditions_toggle"}}) {
        // A down arrow marks an open section and a right arrow a closed one; the accessible name
        // keeps the plain text without the arrow.
        button->setText((button->isChecked() ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + text(key));
        button->setAccessibleName(text(key));
    }
    _chainPreview->setText(capsule_ui::chainPlanText(_chainSteps->value(), _draft.theme, _language()).trimmed());
    _attachmentsSection->setVisible(_attachmentsToggle->isChecked());
    _cameraSection->setVisible(_cameraToggle->isChecked());
    _conditionsSection->setVisible(_conditionsToggle->isChecked());
    _refreshAttachments();
    // `button()` returns null for an id without a button, which is why the result is checked
    // before use.
    if (QAbstractButton* b = _accessGroup->button(int(_draft.access)))
        b->setChecked(true);
    if (QAbstractButton* b = _modeGroup->button(int(_draft.mode)))
        b->setChecked(true);

    // Only built-in templates are found by `templateById`, so the lock profile stays hidden when a
    // user template is selected.
    std::optional<CapsuleScenarioTemplate> t = capsule_templates::templateById(_templateId);
    if (_templatesToggle->isChecked() && t) {
        QStringList needs;
        if (t->requiresTime)
            needs << QStringLiteral("time");
        if (t->requiresGeo)
            needs << QStringLiteral("geo");
        if (t->requiresPassword)
            needs << QStringLiteral("password");
        // Lists the requirements joined with " + ", for example "time + password", or the "no
        // lock" text when the template needs none.
        _lockProfile->setText(text("capsule_template_lock_profile") + QLatin1Char('\n') + capsule_templates::templateTitle(*t)
                              + QStringLiteral(": ")
                              + (needs.isEmpty() ? text("capsule_template_no_lock") : needs.join(QStringLiteral(" + "))));
    }
    _lockProfile->setVisible(_templatesToggle->isChecked() && t.has_value());

    _startButton->setText(_draft.start ? text("capsule_time_set") + QStringLiteral(": ")
                                             + ConditionsPanel::formatLocal(*_draft.start)
                                       : text("capsule_add_time_policy"));
    _endButton->setText(_draft.end ? text("capsule_time_end_set") + QStringLiteral(": ")
                                         + ConditionsPanel::formatLocal(*_draft.end)
                                   : text("capsule_add_time_end"));
    // The end time and the countdown only mean something after a start, so both stay hidden until
    // one is picked.
    _endButton->setVisible(_draft.start.has_value());
    _countdown->setVisible(_draft.start.has_value());
    _countdown->setChecked(_draft.countdown);
    _geoButton->setText(_draft.target ? text("capsule_geo_set") + QStringLiteral(": ") + two(_draft.target->latitude)
                                            + QStringLiteral(", ") + two(_draft.target->longitude)
                                      : text("capsule_add_geo_policy"));
    _radiusLabel->setText(text("capsule_geo_radius") + QStringLiteral(": ") + QString::number(_draft.radius)
                          + QStringLiteral(" m"));
    {
        // Without the blocker, `setValue` would emit `valueChanged`, whose handler calls
        // `_refresh` again.
        const QSignalBlocker block(_radius);
        _radius->setValue(_draft.radius / capsule_ui::kRadiusStep);
    }
    _radiusLabel->setVisible(_draft.target.has_value());
    _radius->setVisible(_draft.target.has_value());
    _imagesButton->setText(_images.isEmpty() ? text("capsule_add_visual_policy")
                                             : text("capsule_visual_set") + QStringLiteral(": ")
                                                   + QString::number(_images.size()));
    // The export summary repeats the attachment count so that the last step shows it.
    _summary->setText(text("capsule_summary_attachments") + QStringLiteral(": ") + QString::number(_attachments.size()));

    // Without the device the buttons say so rather than fail.
    for (QPushButton* b : {_photo, _video, _series})
        b->setEnabled(_hasCamera);
    _cameraNote->setText(_hasCamera ? QString() : text("capsule_camera_no_camera"));
    _cameraNote->setVisible(!_hasCamera);
    _voice->setEnabled(_hasMicrophone);
    _voice->setAccessibleDescription(_hasMicrophone ? QString() : text("capsule_voice_no_microphone"));
    _voice->setToolTip(_hasMicrophone ? text("capsule_voice_hint_record") : text("capsule_voice_no_microphone"));

    // While `create` runs, the pages and navigation buttons are disabled and the password is
    // read-only, so the request cannot change under the worker.
    const bool idle = !_busy;
    for (QWidget* w : std::initializer_list<QWidget*>{_pages, _back, _continue})
        w->setEnabled(idle);
    _password->setReadOnly(_busy);
}

void CreateCapsuleWizard::_refreshAttachments()
{
    _attachmentCount->setText(text("capsule_summary_attachments") + QStringLiteral(" ")
                              + QString::number(_attachments.size()) + QLatin1Char('/')
                              + QString::number(capsule::kMaxAttachments));
    // The selected row is remembered across the rebuild and then clamped to the new size. For
    // example, row 5 with 3 attachments becomes row 2; with no attachments it becomes -1, which
    // clears the selection.
    const int current = _attachmentList->currentRow();
    _attachmentList->clear();
    for (const CapsuleAttachment& a : _attachments)
        _attachmentList->addItem(a.name + QStringLiteral("  ·  ") + capsule_ui::formatSize(a.bytes.size()));
    // An empty list shows one placeholder row; it does not count as an attachment anywhere else.
    if (_attachments.isEmpty())
        _attachmentList->addItem(text("capsule_no_attachments"));
    _attachmentList->setCurrentRow(std::min(current, int(_attachments.size()) - 1));
    _removeAttachment->setEnabled(!_attachments.isEmpty());
}

// ---- actions ----

bool CreateCapsuleWizard::passwordTyped() const
{
    // Counts as typed when either field holds text, with the confirmation trimmed, so filling in
    // only the confirmation still triggers the match check.
    return !_password->password().isEmpty() || !_password->confirmation()->text().trimmed().isEmpty();
}

void CreateCapsuleWizard::next()
{
    if (_busy)
        return;
    // Leaving the protection step with a typed but mismatched password is refused. An empty
    // password passes because it simply means no password condition.
    if (_step == 1 && passwordTyped() && !_password->matches()) {
        _showMessage(text("capsule_password_mismatch"));
        return;
    }
    // Steps 0 and 1 only advance; on step 2 the same button creates the capsule.
    if (_step < 2) {
        ++_step;
        _refresh();
        return;
    }
    create();
}

void CreateCapsuleWizard::previous()
{
    if (_busy)
        return;
    // Back on the first step acts as cancel: unused captures are discarded and the wizard leaves
    // only when navigation can go back.
    if (_step == 0) {
        _captures->discardAll();
        if (_navigation.canGoBack())
            _navigation.back();
        return;
    }
    --_step;
    _refresh();
}

void CreateCapsuleWizard::addFiles(const QStringList& paths)
{
    bool refused = false;
    for (const QString& path : paths) {
        // Once the list is full the loop stops and reports the limit once. For example, with one
        // free slot and three paths, the first readable file is added and the loop stops at the
        // next one.
        if (_attachments.size() >= capsule::kMaxAttachments) {
            refused = true;
            break;
        }
        QFile in(path);
        // A path that is not a regular file or cannot be opened is reported and skipped, and the
        // remaining paths are still tried.
        if (!QFileInfo(path).isFile() || !in.open(QIODevice::ReadOnly)) {
            _showMessage(text("capsule_source_not_found"));
            continue;
        }
        // The whole file is read into memory, and its file name becomes the attachment name.
        _attachments << CapsuleAttachment{QFileInfo(path).fileName(), in.readAll()};
    }
    if (refused)
        _showMessage(text("capsule_limit_attachments"));
    // The attachments section is opened so the user sees the result, even when nothing could be
    // added.
    _attachmentsToggle->setChecked(true);
    _refresh();
}

bool CreateCapsuleWizard::addCapture(const QString& path, const QString& name)
{
    // With the list full, the capture file is discarded instead of being left behind in the
    // capture folder.
    if (_attachments.size() >= capsule::kMaxAttachments) {
        _captures->discard(path);
        _showMessage(text("capsule_limit_attachments"));
        return false;
    }
    // When `take` yields no bytes, the capture is dropped silently and the caller gets false.
    const std::optional<QByteArray> bytes = _captures->take(path);
    if (!bytes)
        return false;
    _attachments << CapsuleAttachment{name.isEmpty() ? QFileInfo(path).fileName() : name, *bytes};
    _attachmentsToggle->setChecked(true);
    // A successful capture moves the wizard from the compose step to the protection step.
    if (_step == 0)
        _step = 1;
    _refresh();
    return true;
}

void CreateCapsuleWizard::captureWithCamera(int mode)
{
    if (_busy)
        return;
    if (!_hasCamera) {
        _showMessage(text("capsule_camera_no_camera"));
        return;
    }
    // The number of free slots limits how many photos a series may take; photo and video modes
    // always allow one.
    const int remaining = capsule::kMaxAttachments - int(_attachments.size());
    if (remaining <= 0) {
        _showMessage(text("capsule_limit_attachments"));
        return;
    }
    CapsuleCameraDialog dialog(*_captures, CapsuleCameraDialog::Mode(mode), mode == 2 ? remaining : 1, this);
    // Every captured path is either added or discarded, so a cancelled dialog leaves no recordings
    // behind.
    const bool taken = dialog.exec() == QDialog::Accepted;
    for (const QString& path : dialog.captured()) {
        if (taken)
            addCapture(path);
        else
            _captures->discard(path);
    }
}

void CreateCapsuleWizard::recordVoice()
{
    if (_busy)
        return;
    if (!_hasMicrophone) {
        _showMessage(text("capsule_voice_no_microphone"));
        return;
    }
    // The same timestamp goes to the dialog and into the file name, for example "voice_1234.wav"
    // for a recording ending in ".WAV", or "voice_1234.m4a" when the recording has no suffix.
    const qint64 now = _services.clock.nowMillis();
    CapsuleVoiceDialog dialog(*_captures, now, this);
    if (dialog.exec() != QDialog::Accepted || dialog.recorded().isEmpty())
        return;
    const QString suffix = QFileInfo(dialog.recorded()).suffix().toLower();
    // The "voice added" notice appears only when `addCapture` actually stored the recording.
    if (addCapture(dialog.recorded(),
                   QStringLiteral("voice_") + QString::number(now) + QLatin1Char('.')
                       + (suffix.isEmpty() ? QStringLiteral("m4a") : suffix)))
        _showMessage(text("capsule_voice_added"));
}

void CreateCapsuleWizard::removeAttachment(int index)
{
    // Out-of-range indexes, including -1 and the placeholder row of an empty list, are ignored.
    if (_busy || index < 0 || index >= _attachments.size())
        return;
    _attachments.removeAt(index);
    _refresh();
}

std::optional<QDateTime> CreateCapsuleWizard::_ask(const QString& title, const QDateTime& initial, const QDate& first,
                                                   const QDate& last)
{
    // A date-time asker supplied in the services takes precedence over the built-in dialog; both
    // return nothing when the user cancels.
    if (_services.askDateTime)
        return _services.askDateTime(title, initial, first, last);
    return ConditionsPanel::askWithDialog(this, title, initial, first, last);
}

void CreateCapsuleWizard::pickStart()
{
    if (_busy)
        return;
    const QDateTime now = _services.clock.nowLocal();
    // The start may fall between today and 3650 days from today, and the current start, or now, is
    // preselected.
    const std::optional<QDateTime> chosen =
        _ask(text("capsule_add_time_policy"), _draft.start.value_or(now), now.date(), now.date().addDays(3650));
    if (!chosen)
        return;
    _draft.start = ConditionsPanel::composeLocal(chosen->date(), chosen->time());
    // A new start clears the end, because the old end could now lie before it, and it turns the
    // countdown on by default.
    _draft.end.reset();
    _draft.countdown = true;
    _refresh();
}

void CreateCapsuleWizard::pickEnd()
{
    if (_busy || !_draft.start)
        return;
    const std::optional<QDateTime> chosen =
        _ask(text("capsule_add_time_end"), _draft.end.value_or(_draft.start->addSecs(3600)), _draft.start->date(),
             _draft.start->date().addDays(3650));
    if (!chosen)
        return;
    // The chosen date and time are rebuilt as a local time, the same way `pickStart` does it, so
    // the comparison with the start below is consistent.
    const QDateTime end = ConditionsPanel::composeLocal(chosen->date(), chosen->time());
    // A window that closes before it opens could never be met.
    if (end <= *_draft.start) {
        _showMessage(text("capsule_end_before_start"));
        return;
    }
    _draft.end = end;
    _refresh();
}

void CreateCapsuleWizard::pickLocation()
{
    if (_busy)
        return;
    const QVariant initial =
        _draft.target ? geoPointToVariant(GeoPoint{_draft.target->latitude, _draft.target->longitude}) : QVariant();
    // The picker reports back through navigation, possibly after this wizard is gone, so the
    // callback holds a `QPointer` and does nothing once it is null. A result that does not decode
    // into a point leaves the target unchanged.
    _navigation.open(Place::LocationPicker, initial, [self = QPointer<CreateCapsuleWizard>(this)](const QVariant& r) {
        if (!self)
            return;
        if (const std::optional<GeoPoint> p = geoPointFromVariant(r)) {
            self->_draft.target = CapsuleGeoPoint{p->latitude, p->longitude};
            self->_refresh();
        }
    });
}

void CreateCapsuleWizard::pickImages()
{
    if (_busy)
        return;
    std::optional<QStringList> chosen;
    try {
        // The filter only offers common image types; the paths themselves are stored unread, as
        // the image condition of the capsule.
        chosen = _services.picker.pickFiles(text("capsule_add_visual_policy"),
                                            {text("images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.bmp *.gif)")});
    } catch (const std::exception& e) {
        _showMessage(ErrorHandler::getUserFriendlyError(e));
        return;
    }
    if (chosen)
        setImages(*chosen);
}

void CreateCapsuleWizard::setImages(const QStringList& paths)
{
    // Any selection replaces the previous images and is cut to `kMaxImages`; choosing an empty
    // list removes the image condition.
    _images = paths.mid(0, capsule_ui::kMaxImages);
    _refresh();
}

// Clears every unlock condition and the password but keeps attachments, their access setting and
// the message.
void CreateCapsuleWizard::clearConditions()
{
    if (_busy)
        return;
    _password->clear();
    _draft.password.clear();
    _draft.mode = DecryptionMode::or_;
    _draft.start.reset();
    _draft.end.reset();
    _draft.countdown = false;
    _draft.target.reset();
    _images.clear();
    _draft.radius = capsule_ui::kDefaultRadius;
    _refresh();
}

void CreateCapsuleWizard::create()
{
    if (_busy)
        return;
    // Repeats the checks from `next` and `pickEnd`, so the request is valid whichever path led
    // here.
    if (passwordTyped() && !_password->matches()) {
        _showMessage(text("capsule_password_mismatch"));
        return;
    }
    if (_draft.start && _draft.end && *_draft.end <= *_draft.start) {
        _showMessage(text("capsule_end_before_start"));
        return;
    }
    capsule_ui::CreateRequest request;
    const QString typedTitle = _title->text().trimmed();
    // A blank title falls back to the generated default, so the request always carries a title.
    request.title = typedTitle.isEmpty() ? capsule_ui::defaultTitle(_services.clock.nowLocal(), _language()) : typedTitle;
    request.message = _message->toPlainText();
    // A chain is built only when chain mode is on and the category is still social_challenges.
    const bool chain = _draft.chainMode && _categoryId == QLatin1String("social_challenges");
    // The plan text follows the trimmed message on a new line, or replaces a blank message. For
    // example, "Hi  " becomes "Hi" followed by a newline and the plan.
    if (chain && _chainAppend->isChecked()) {
        const QString plan = capsule_ui::chainPlanText(_chainSteps->value(), _draft.theme, _language());
        if (!plan.trimmed().isEmpty())
            request.message = request.message.trimmed().isEmpty() ? plan : request.message.trimmed() + QLatin1Char('\n') + plan;
    }
    CapsuleProtection& p = request.protection;
    p.mode = _draft.mode;
    p.attachmentsAccess = _draft.access;
    // An empty password adds no password condition instead of setting an empty one.
    if (!_password->password().isEmpty())
        p.password = _password->password();
    if (_draft.start)
        p.notBefore = codec::IsoTime::fromDateTime(*_draft.start);
    if (_draft.end)
        p.notAfter = codec::IsoTime::fromDateTime(*_draft.end);
    p.imagePaths = _images;
    p.target = _draft.target;
    // A radius is sent only together with a target, because it has no meaning without one.
    if (_draft.target)
        p.radiusMeters = _draft.radius;
    // A capsule with no condition at all is refused before any work starts.
    if (!p.hasAnyCondition()) {
        _showMessage(text("capsule_no_conditions"));
        return;
    }
    request.attachments = _attachments;
    request.instruction = text("share_recipient_instruction");
    request.countdown = _draft.countdown && _draft.start.has_value();
    request.identity.visualType = CapsuleVisualType::document;
    request.identity.visualLabel = request.title;

    // `_busy` is set and `_refresh` runs before the worker starts, so the UI is locked for the
    // whole run and every action handler returns early.
    _busy = true;
    _overlay->start(text("capsule_creating_progress"), 0.08);
    _refresh();
    // The step count, request, theme and language are copied into the worker, so the background
    // code never touches widgets.
    const int steps = _chainSteps->value();
    runInBackground<QList<CapsuleRecord>>(
        this,
        [service = _services.capsules, request, chain, steps, theme = _draft.theme,
         language = _language()](const ProgressReport& report) -> QList<CapsuleRecord> {
            // A single capsule reports 0.25 before the service call and 0.85 after it.
            if (!chain) {
                report(0.25);
                const CapsuleRecord record =
                    service->createCapsule(request.attachments, request.title, request.message, request.protection,
                                           request.instruction, request.countdown, request.identity);
                report(0.85);
                return {record};
            }
            report(0.15);
            return capsule_ui::createChain(*service, request, steps, theme, language, [&](int done, int total) {
                // A chain maps its progress into 0.15..0.85; for example, 2 of 4 capsules done
                // reports 0.15 + 0.7 × 0.5 = 0.5.
                report(0.15 + 0.7 * done / total);
            });
        },
        [this](double fraction) { _overlay->setProgress(fraction); },
        [this, chain](BackgroundOutcome<QList<CapsuleRecord>> outcome) {
            // A known error code is shown through its localized text, and any other error through
            // the generic friendly message.
            if (outcome.error) {
                const QString code = capsule_ui::errorCode(outcome.error);
                const QString reason = !code.isEmpty() ? L::get(code) : userFriendlyError(outcome.error);
                _showMessage(text("capsule_create_failed") + QStringLiteral(": ") + reason);
                // The wizard unlocks and emits `finished(false)` only after the overlay is gone;
                // the `QPointer` guards against the wizard being destroyed meanwhile.
                _overlay->dismiss([self = QPointer<CreateCapsuleWizard>(this)] {
                    if (!self)
                        return;
                    self->_busy = false;
                    self->_refresh();
                    emit self->finished(false);
                });
                return;
            }
            // Progress jumps to 0.93 before the overlay is dismissed, and the records are handled
            // in the dismissal callback.
            _overlay->setProgress(0.93);
            const QList<CapsuleRecord> records = *outcome.value;
            _overlay->dismiss([self = QPointer<CreateCapsuleWizard>(this), records, chain] {
                if (self)
                    self->_finishCreate(records, chain);
            });
        });
}

void CreateCapsuleWizard::_finishCreate(const QList<CapsuleRecord>& records, bool chain)
{
    _busy = false;
    // `_created` takes the first record; its file is the one offered for sharing and passed back
    // to the previous screen.
    _created = records.first();
    _captures->discardAll();
    _refresh();
    // `finished(true)` is emitted before the share dialog opens, so listeners learn of the new
    // capsule even if the user then leaves.
    emit finished(true);
    // A chain notice carries the number of capsules created; a single capsule gets the "updated"
    // or "created" text depending on edit mode.
    const QString notice =
        chain ? L::fmt(QStringLiteral("capsule_chain_created"), {{QStringLiteral("count"), QString::number(records.size())}})
              : text(_editing ? "capsule_updated" : "capsule_created");
    _showMessage(notice);
    const QString path = _created->filePath;
    std::optional<ShareDialogAction> action;
    // A share presenter supplied in the services takes precedence over the built-in share dialog;
    // both yield the action the user chose, if any.
    if (_services.presentShare) {
        action = _services.presentShare(this, path, QFileInfo(path).fileName(), notice);
    } else {
        CapsuleShareDialog dialog(_services.share, path, QFileInfo(path).fileName(), true, notice, this);
        dialog.exec();
        action = dialog.chosenAction();
    }
    // Going home returns to the start screen, and "create new" clears the wizard for another
    // capsule. Any other choice goes back with the file path when navigation allows it, and
    // otherwise the wizard stays.
    if (action == ShareDialogAction::goHome) {
        _navigation.backToStart();
    } else if (action == ShareDialogAction::createNew) {
        reset();
    } else if (_navigation.canGoBack()) {
        _navigation.back(path);
    }
}

void CreateCapsuleWizard::_showMessage(const QString& message)
{
    // The last message is kept and also emitted, so everything shown as a notice can be observed
    // outside the widget.
    _lastMessage = message;
    showBottomNotice(this, message);
    emit messageShown(message);
}

void CreateCapsuleWizard::closeEvent(QCloseEvent* event)
{
    // Closing the window discards unused captures, just like cancelling on the first step.
    _captures->discardAll();
    QWidget::closeEvent(event);
}

} // namespace quillora


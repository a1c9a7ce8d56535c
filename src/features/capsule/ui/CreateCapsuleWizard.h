#pragma once

#include "features/capsule/CapsuleScreenRules.h"
#include "features/capsule/CapsuleTemplates.h"
#include "features/sharing/ui/CapsuleShareDialog.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;

namespace quillora {

class BlockingProgressOverlay;
class CapsuleCaptures;
class CapsuleService;
class Clock;
class FilePicker;
class Navigation;
class NewPasswordField;
class Preferences;
class Random;

struct CreateCapsuleServices {
    std::shared_ptr<CapsuleService> capsules;
    Preferences& preferences;
    FilePicker& picker;
    const Clock& clock;
    Random& random;
    ShareServices share;
    // The program's private temporary folder: camera shots and voice notes.
    QString captureFolder;
    // Shows the share dialog for a created file and returns the chosen
    // action (nothing when it was closed). Empty: the standard dialog.
    std::function<std::optional<ShareDialogAction>(QWidget* parent, const QString& path, const QString& subject,
                                                   const QString& notice)>
        presentShare;
    // Asks for a local date and time between two days; nothing on cancel.
    std::function<std::optional<QDateTime>(const QString& title, const QDateTime& initial, const QDate& first,
                                           const QDate& last)>
        askDateTime;
    // Whether a camera and a microphone exist; empty: ask the system.
    std::function<bool()> hasCamera;
    std::function<bool()> hasMicrophone;
};

// Composes a capsule in three steps (message and attachments, protection,
// export), optionally from a scenario template or an edited copy, and writes
// it (or a chain of linked capsules) off the GUI thread. Hands the entry
// capsule's path back to whoever opened it.
class CreateCapsuleWizard : public QWidget {
    Q_OBJECT
public:
    CreateCapsuleWizard(Navigation& navigation, CreateCapsuleServices services,
                        std::shared_ptr<capsule_ui::CapsuleEditSeed> seed = {}, QWidget* parent = nullptr);
    ~CreateCapsuleWizard() override;

    int step() const { return _step; }
    QString title() const;
    const capsule_ui::WizardDraft& draft() const { return _draft; }
    const QList<CapsuleAttachment>& attachments() const { return _attachments; }
    QStringList images() const { return _images; }
    bool busy() const { return _busy; }
    QString lastMessage() const { return _lastMessage; }
    std::optional<CapsuleRecord> created() const { return _created; }
    CapsuleCaptures& captures() { return *_captures; }

    void next();
    void previous();
    void create();
    // Adds files from disk; the 51st and later are not taken.
    void addFiles(const QStringList& paths);
    // Adds a capture under its file's base name and removes the capture.
    bool addCapture(const QString& path, const QString& name = {});
    void removeAttachment(int index);
    void pickStart();
    void pickEnd();
    void pickLocation();
    void pickImages();
    void setImages(const QStringList& paths);
    void clearConditions();
    void selectCategory(const QString& categoryId);
    void selectTemplate(const QString& templateId);
    void applySelectedTemplate();
    void reset();
    void captureWithCamera(int mode);
    void recordVoice();
    bool cameraAvailable() const { return _hasCamera; }
    bool microphoneAvailable() const { return _hasMicrophone; }

signals:
    void messageShown(const QString& text);
    void finished(bool success);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _buildCompose(QWidget* page);
    void _buildProtection(QWidget* page);
    void _buildExport(QWidget* page);
    void _applySeed(const capsule_ui::CapsuleEditSeed& seed);
    void _showMessage(const QString& text);
    void _refresh();
    void _refreshAttachments();
    void _refreshTemplates();
    QString _language() const;
    std::optional<QDateTime> _ask(const QString& title, const QDateTime& initial, const QDate& first, const QDate& last);
    // Something is typed in either password field.
    bool passwordTyped() const;
    void _finishCreate(const QList<CapsuleRecord>& records, bool chain);

    Navigation& _navigation;
    CreateCapsuleServices _services;
    bool _editing = false;
    bool _hasCamera = false;
    bool _hasMicrophone = false;
    int _step = 0;
    bool _busy = false;
    capsule_ui::WizardDraft _draft;
    QList<CapsuleAttachment> _attachments;
    QStringList _images;
    QString _categoryId;
    QString _templateId;
    QList<CapsuleScenarioTemplate> _userTemplates;
    QString _lastMessage;
    std::optional<CapsuleRecord> _created;
    std::unique_ptr<CapsuleCaptures> _captures;

    BlockingProgressOverlay* _overlay;
    QList<QLabel*> _stepLabels;
    QStackedWidget* _pages;
    QPushButton* _back;
    QPushButton* _continue;
    // compose
    QLineEdit* _title;
    QPushButton* _templatesToggle;
    QWidget* _templatesSection;
    QComboBox* _categories;
    QLabel* _categoryHint;
    QComboBox* _templates;
    QLabel* _templateDescription;
    QPushButton* _descriptionToggle;
    QLabel* _templateGuidance;
    QPushButton* _templateDelete;
    QWidget* _chainSection;
    QCheckBox* _chainSwitch;
    QSpinBox* _chainSteps;
    QLineEdit* _chainTheme;
    QCheckBox* _chainAppend;
    QLabel* _chainPreview;
    QPlainTextEdit* _message;
    QPushButton* _voice;
    QPushButton* _attachmentsToggle;
    QWidget* _attachmentsSection;
    QLabel* _attachmentCount;
    QListWidget* _attachmentList;
    QPushButton* _removeAttachment;
    QButtonGroup* _accessGroup;
    QPushButton* _cameraToggle;
    QWidget* _cameraSection;
    QPushButton* _photo;
    QPushButton* _video;
    QPushButton* _series;
    QLabel* _cameraNote;
    // protection
    QLabel* _lockProfile;
    NewPasswordField* _password;
    QPushButton* _conditionsToggle;
    QWidget* _conditionsSection;
    QButtonGroup* _modeGroup;
    QPushButton* _startButton;
    QPushButton* _endButton;
    QCheckBox* _countdown;
    QPushButton* _geoButton;
    QLabel* _radiusLabel;
    QSlider* _radius;
    QPushButton* _imagesButton;
    // export
    QLabel* _summary;
};

} // namespace quillora

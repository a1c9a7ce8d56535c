#pragma once

#include "features/onboarding/TutorialAssets.h"

#include <QVariant>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace quillora {

class StatusCard;

struct TutorialViewerArguments {
    // An asset path; empty: the general tutorial.
    QString documentPath;
    // Empty: "civilian_tutorial".
    QString title;
    bool showGallery = true;
    // Empty: the interface's language.
    QString language;

    // {"documentPath", "title", "showGallery", "language"}, any may be missing.
    static TutorialViewerArguments fromVariant(const QVariant& value);
    QVariant toVariant() const;
};

// A text document from the program's assets in the user's language (the
// general tutorial, or a document another screen names), shown as plain
// selectable text; the illustrations above the general one.
class TutorialViewerScreen : public QWidget {
    Q_OBJECT
public:
    TutorialViewerScreen(TutorialViewerArguments arguments,
                         tutorial_assets::Loader load = tutorial_assets::loadBuiltIn, QWidget* parent = nullptr);

    bool loading() const { return _loading; }
    QString loadedText() const { return _text; }
    QString errorText() const { return _error; }
    // The language of the text shown.
    QString loadedLanguage() const { return _loadedLanguage; }
    // The asset that was shown.
    QString loadedPath() const { return _loadedPath; }
    // Loads (again) in the language chosen now.
    void reload();

signals:
    void loaded(bool ok);

private:
    QString _chosenLanguage() const;
    void _load(const QString& language);

    TutorialViewerArguments _arguments;
    tutorial_assets::Loader _loader;
    bool _loading = true;
    QString _text;
    QString _error;
    QString _loadedLanguage = QStringLiteral("en");
    QString _loadedPath;
    // The language last asked for: a change of language reloads once.
    QString _requested;

    StatusCard* _status;
    QPushButton* _retry;
    QWidget* _gallery = nullptr;
    QPlainTextEdit* _view;
};

} // namespace quillora

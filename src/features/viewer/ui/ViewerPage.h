#pragma once

#include "core/content/DecryptedFileData.h"
#include "features/viewer/ViewerContent.h"

#include <QWidget>

class QLabel;

namespace quillora {

enum class ViewerView { Loading, Text, Image, Svg, Pdf, Document, Table, Archive, Universal, Video, Audio };

// One kind of content in the viewer. A page prepares its content when started
// (heavy work off the GUI thread) and then reports once: ready, or unable, and
// the viewer shows the universal page instead. A ready page may still turn out
// unable later (a PDF found damaged while it renders).
class ViewerPage : public QWidget {
    Q_OBJECT
public:
    // `file` must outlive the page (the viewer holds both).
    explicit ViewerPage(const DecryptedFileData& file, QWidget* parent = nullptr);

    virtual void start() = 0;
    // What the loading page says while this page prepares.
    virtual QString loadingText() const;
    // False while only part of the content shows (a long text's beginning).
    virtual bool complete() const { return true; }

    ViewerView view() const { return _view; }
    // The widget that holds the content (a text edit, a table, a list...).
    QWidget* contentWidget() const { return _content; }

signals:
    void ready(quillora::ViewerView view);
    void unable();

protected:
    // Puts `content` into the page and reports it ready.
    void showContent(ViewerView view, QWidget* content);
    // Reports the page unable, once.
    void giveUp();

    const DecryptedFileData& _file;

private:
    ViewerView _view = ViewerView::Loading;
    QWidget* _content = nullptr;
    bool _gaveUp = false;
};

// The page for a kind of content, not yet started; nullptr when the kind (or
// this variant of it) has no page and shows the universal one.
ViewerPage* createViewerPage(ViewerContentKind kind, const DecryptedFileData& file, const QString& matchExtension);

// A plain-text label that wraps; shared by the viewer's pages and frame.
QLabel* viewerLabel(const QString& text, const char* objectName = nullptr);

} // namespace quillora

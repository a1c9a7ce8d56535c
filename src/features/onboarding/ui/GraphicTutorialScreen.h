#pragma once

#include "features/onboarding/TutorialAssets.h"

#include <QWidget>

class QPushButton;

namespace quillora {

class Navigation;
class PageIndicator;
class SlidingPages;

// A picture for a guide page: the drawing when its asset loads, else a
// panel with the page's icon and three tags. Carries the "illustration" pill.
QWidget* tutorialIllustration(const tutorial_assets::Loader& load, const QString& assetPath, const QString& icon,
                              int height);

// Seven illustrated pages through the program; "skip", and "finish" on the
// last page, close it.
class GraphicTutorialScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 7;

    explicit GraphicTutorialScreen(Navigation& navigation,
                                   tutorial_assets::Loader load = tutorial_assets::loadBuiltIn,
                                   QWidget* parent = nullptr);

    int currentPage() const;
    void next();
    void back();
    void skip();

private:
    void _refresh();

    Navigation& _navigation;
    SlidingPages* _pages;
    PageIndicator* _indicator;
    QPushButton* _back;
    QPushButton* _next;
};

} // namespace quillora

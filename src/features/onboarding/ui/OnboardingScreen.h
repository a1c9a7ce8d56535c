#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;

namespace quillora {

class PageIndicator;
class Preferences;
class SlidingPages;

// Four pages that introduce the program on a first start. "Start" on the
// last page stores whether to show them again and hands over to the main
// home screen (through `onFinished`).
class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kHideKey = "onboarding_hide";
    static constexpr int kPageCount = 4;

    OnboardingScreen(Preferences& preferences, std::function<void()> onFinished, QWidget* parent = nullptr);

    int currentPage() const;
    void next();
    void back();
    QCheckBox* dontShowAgain() const { return _hide; }
    QPushButton* nextButton() const { return _next; }
    QPushButton* backButton() const { return _back; }

signals:
    void finished();

private:
    void _refresh();
    void _finish();

    Preferences& _preferences;
    std::function<void()> _onFinished;
    QCheckBox* _hide;
    SlidingPages* _pages;
    PageIndicator* _indicator;
    QPushButton* _back;
    QPushButton* _next;
};

} // namespace quillora

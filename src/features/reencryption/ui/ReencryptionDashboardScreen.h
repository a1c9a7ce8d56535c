#pragma once

#include "features/reencryption/AutoReencryptionService.h"
#include "features/reencryption/TempFileWatcher.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillora {

class Navigation;
class StatusCard;

struct ReencryptionDashboardServices {
    AutoReencryptionService& reencryption;
    TempFileWatcher& watcher;
};

// Shows whether working copies are watched, the counters of the watcher and
// of the re-encryption and the scheduled re-encryptions; starts and stops
// the monitoring, cancels one schedule and destroys every watched file.
// Reloads every 3 seconds while shown.
class ReencryptionDashboardScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownRows = 5;
    static constexpr int kRefreshMs = 3000;

    ReencryptionDashboardScreen(Navigation& navigation, ReencryptionDashboardServices services,
                                QWidget* parent = nullptr);

    void reload();
    void startMonitoring();
    void stopMonitoring();
    // Ask first; the answer comes from the dialog.
    void askClearFiles();
    void askCancel(const QString& containerPath);

    // For tests and screen readers: what the screen shows.
    QString counterText(const QString& key) const;
    QStringList scheduledRowTexts() const;
    QString moreText() const;
    QString watcherText() const;

    // "dd.MM.yy HH:mm" in local time; the text itself when it is no time.
    static QString formatEndTime(const QString& isoText);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* _counter(QGridLayout* grid, int row, int column, const char* labelKey, const char* objectName);
    void _confirm(const QString& objectName, const QString& title, const QString& message,
                  std::function<void()> onYes);

    Navigation& _navigation;
    ReencryptionDashboardServices _services;
    QTimer _refresh;

    StatusCard* _watcherStatus;
    QHash<QString, QLabel*> _counters;
    QVBoxLayout* _rows;
    QWidget* _rowsBox;
    QLabel* _empty;
    QLabel* _more;
    QStringList _shownRows;
    QString _shownLanguage;
};

} // namespace quillora

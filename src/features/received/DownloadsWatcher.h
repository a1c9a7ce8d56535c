#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace quillora {

// Watches one folder (the user's Downloads) for new files that carry a
// beacon. A file is looked at only once it has stopped changing: its size
// and time stamp must be the same at two checks in a row. Each file is
// announced at most once.
class DownloadsWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckIntervalMs = 1000;

    explicit DownloadsWatcher(QString folder, QObject* parent = nullptr);
    ~DownloadsWatcher() override;

    // Files already there are not announced; only what arrives afterwards.
    bool start();
    void stop();
    bool isWatching() const;
    const QString& folder() const { return _folder; }

    // The regular checks run on a timer; tests run them by hand instead.
    void setAutomaticChecks(bool on);
    // One check of every file still settling.
    void checkPending();
    int pendingCount() const { return int(_pending.size()); }

signals:
    // The folder or one of its files changed and `path` waits to settle.
    void changeNoticed(const QString& path);
    // A settled file was examined.
    void examined(const QString& path, bool hasBeacon);
    void fileAnnounced(const QString& path);

private:
    struct Seen {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Seen&) const = default;
    };
    void _scan();
    void _notice(const QString& path);
    static Seen _stat(const QString& path);

    QString _folder;
    QFileSystemWatcher* _watcher = nullptr;
    QTimer* _timer = nullptr;
    bool _automatic = true;
    // Files waiting to settle, with what the last check saw.
    QHash<QString, Seen> _pending;
    // What each known file looked like when it was last examined (or at start).
    QHash<QString, Seen> _settled;
    QSet<QString> _announced;
};

} // namespace quillora

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

namespace quillora {

// The temporary files and folders that work running in this process still
// needs. Clean-ups (the housekeeping passes, the start-up sweep) skip a path
// held here, and everything below a held folder. Callable from any thread.
//
//     LiveTempFiles::Hold hold(path);   // released when the work ends
//
// Holds are counted, so two operations may hold one folder. Only this
// process is covered: another instance's files are not known here.
class LiveTempFiles {
public:
    // The program's one registry.
    static LiveTempFiles& shared();

    void add(const QString& path);
    void release(const QString& path);
    // True for a held path and for anything inside a held folder.
    bool isHeld(const QString& path) const;
    // True when the path, a folder above it or anything inside it is held.
    bool touchesHeld(const QString& path) const;
    QStringList heldPaths() const;

    // Holds a path for its own lifetime.
    class Hold {
    public:
        Hold() = default;
        explicit Hold(QString path, LiveTempFiles& registry = LiveTempFiles::shared());
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        const QString& path() const { return _path; }

    private:
        void _release();
        QString _path;
        LiveTempFiles* _registry = nullptr;
    };

private:
    static QString normalized(const QString& path);
    mutable std::mutex _mutex;
    QHash<QString, int> _held;
};

} // namespace quillora

/*
 * Counts holds on temporary paths under one mutex, so clean-up code can ask whether a path is
 * still in use. Paths are normalized to an absolute, cleaned form before they are counted or
 * looked up. A Hold adds its path on construction and releases it once, on destruction or when it
 * is move-assigned over.
 */
#include "core/storage/LiveTempFiles.h"

#include <QDir>

namespace quillora {

LiveTempFiles& LiveTempFiles::shared()
{
    static LiveTempFiles registry;
    return registry;
}

QString LiveTempFiles::normalized(const QString& path)
{
    // Relative paths resolve against the current folder, so "job/../tmp" and "./tmp" count as one
    // key.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

void LiveTempFiles::add(const QString& path)
{
    if (path.isEmpty())
        return;
    const std::lock_guard lock(_mutex);
    ++_held[normalized(path)];
}

void LiveTempFiles::release(const QString& path)
{
    if (path.isEmpty())
        return;
    const std::lock_guard lock(_mutex);
    const auto it = _held.find(normalized(path));
    // Releasing an unknown path does nothing; an entry is removed when its count reaches zero.
    if (it != _held.end() && --it.value() <= 0)
        _held.erase(it);
}

bool LiveTempFiles::isHeld(const QString& path) const
{
    QString p = normalized(path);
    const std::lock_guard lock(_mutex);
    // The path itself, then each folder above it.
    while (!p.isEmpty()) {
        if (_held.contains(p))
            return true;
        const qsizetype slash = p.lastIndexOf(u'/');
        // For /t/q/job/f the checks are /t/q/job/f, /t/q/job, /t/q and /t; the root itself is
        // never looked up.
        if (slash <= 0)
            break;
        p.truncate(slash);
    }
    return false;
}

bool LiveTempFiles::touchesHeld(const QString& path) const
{
    if (isHeld(path))
        return true;
    // The trailing slash keeps /t/q from matching a held /t/qa.
    const QString below = normalized(path) + u'/';
    const std::lock_guard lock(_mutex);
    for (auto it = _held.cbegin(); it != _held.cend(); ++it)
        if (it.key().startsWith(below))
            return true;
    return false;
}

QStringList LiveTempFiles::heldPaths() const
{
    const std::lock_guard lock(_mutex);
    return _held.keys();
}

LiveTempFiles::Hold::Hold(QString path, LiveTempFiles& registry) : _path(std::move(path)), _registry(&registry)
{
    _registry->add(_path);
}

LiveTempFiles::Hold::~Hold()
{
    _release();
}

LiveTempFiles::Hold::Hold(Hold&& other) noexcept : _path(std::move(other._path)), _registry(other._registry)
{
    // The source gives up its registry, so only this handle will release the path.
    other._registry = nullptr;
}

LiveTempFiles::Hold& LiveTempFiles::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // The path this handle held is released before it takes over the other one.
        _release();
        _path = std::move(other._path);
        _registry = other._registry;
        other._registry = nullptr;
    }
    return *this;
}

void LiveTempFiles::Hold::_release()
{
    if (_registry)
        _registry->release(_path);
    _registry = nullptr;
}

} // namespace quillora

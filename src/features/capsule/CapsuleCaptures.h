#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

class Random;

// Camera shots and voice notes on their way into a capsule. They are
// plaintext on disk, so they live only in the private temporary folder and
// are overwritten and removed as soon as they are attached, cancelled or
// the wizard closes.
class CapsuleCaptures {
public:
    CapsuleCaptures(QString folder, Random& random);
    ~CapsuleCaptures();
    CapsuleCaptures(const CapsuleCaptures&) = delete;
    CapsuleCaptures& operator=(const CapsuleCaptures&) = delete;

    // A new empty file (mode 0600, created exclusively); throws LocalizedError.
    QString newFile(const QString& prefix, const QString& suffix);
    // Takes over a file a recorder wrote into the folder.
    bool adopt(const QString& path);
    // The bytes of a capture, which is destroyed; nothing when it is not ours.
    std::optional<QByteArray> take(const QString& path);
    void discard(const QString& path);
    void discardAll();
    QStringList pending() const { return _files; }
    const QString& folder() const { return _folder; }

private:
    QString _folder;
    Random& _random;
    QStringList _files;
};

} // namespace quillora

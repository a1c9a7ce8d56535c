#pragma once

// A combined container world with every outside collaborator fixed: seeded
// random bytes, a standing clock, a trusted clock and a position the test
// sets, a hardware key guard the test switches on, and a recording scheduler.

#include "../simple/SimpleTestKit.h"

#include "core/codec/Base64.h"
#include "core/codec/CompactJson.h"
#include "core/crypto/Primitives.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"
#include "features/combined/CombinedFormat.h"
#include "core/unlock/ContentKeyEnvelopes.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>

namespace quillora::test {

// Local times in the files are written in the test's own zone: UTC, fixed
// before main so every conversion agrees.
inline const bool kUtcZone = [] {
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

// A guard whose "hardware" is a fixed XOR of the key, so a protected copy
// can be made and read back without a machine key.
class FakeHardwareGuard final : public HardwareKeyGuard {
public:
    bool available = false;
    bool failDecrypt = false;
    void initialize() override {}
    bool isHardwareAvailable() override { return available; }
    std::optional<QByteArray> encryptWithHardware(QByteArrayView bytes, const QString&) override
    {
        return flip(bytes);
    }
    std::optional<QByteArray> decryptWithHardware(QByteArrayView bytes, const QString&) override
    {
        if (failDecrypt)
            return std::nullopt;
        return flip(bytes);
    }
    QString getSecurityLevel() override { return QStringLiteral("Test hardware"); }
    static QByteArray flip(QByteArrayView bytes)
    {
        QByteArray out = bytes.toByteArray();
        for (char& c : out)
            c = char(c ^ 0x5A);
        return out;
    }
};

class RecordingScheduler final : public ReencryptionScheduler {
public:
    struct Call {
        QString path;
        QString decryptedPath;
        codec::IsoTime end;
        ReencryptionParameters parameters;
    };
    QList<Call> calls;
    bool throwOnSchedule = false;
    void scheduleAutoReencrypt(const QString& path, const QString& decryptedPath, const codec::IsoTime& end,
                               const ReencryptionParameters& parameters) override
    {
        calls.append({path, decryptedPath, end, parameters});
        if (throwOnSchedule)
            throw std::runtime_error("scheduler down");
    }
};

inline const QString kStrongPassword = QStringLiteral("Kx7#mQ2!vLp9");

// A PNG-looking file of `size` bytes (the magic, then a pattern).
inline QByteArray pngBytes(qint64 size, int seed = 1)
{
    QByteArray bytes = patternBytes(size, seed);
    const QByteArray magic("\x89PNG\r\n\x1A\n", 8);
    bytes.replace(0, std::min<qsizetype>(8, bytes.size()), magic.first(std::min<qsizetype>(8, bytes.size())));
    return bytes;
}

struct CombinedWorld {
    QTemporaryDir dir;
    SeededRandom random{11};
    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(8, 30, 15), Qt::UTC).toMSecsSinceEpoch() * 1000};
    FakeTrustedTime trustedTime;
    FakePositionSource position;
    FakeHardwareGuard hardware;
    RecordingScheduler scheduler;
    TimeTrustProfile profile = TimeTrustProfile::balanced;
    crypto::Argon2Params argon2 = cheapArgon2();

    CombinedWorld()
    {
        trustedTime.setResult(FakeTrustedTime::trusted(clock.nowUtc()));
        QDir(dir.path()).mkpath(QStringLiteral("out"));
        QDir(dir.path()).mkpath(QStringLiteral("src"));
    }

    QString outDir() const { return dir.filePath(QStringLiteral("out")); }

    UnlockServices services()
    {
        UnlockServices s(random, clock, trustedTime, position);
        s.hardware = &hardware;
        s.timeTrustProfile = [this] { return profile; };
        s.outputDirectory = [this] { return outDir(); };
        s.scheduler = &scheduler;
        s.argon2 = argon2;
        return s;
    }

    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("src/") + name);
        writeFile(path, bytes);
        return path;
    }

    QString encrypt(const QString& sourcePath, const CombinedEncryptionOptions& options)
    {
        CombinedEncryptionLogic logic(services());
        return logic.encryptFileCombined(sourcePath, options);
    }

    DecryptedFileData decrypt(const QString& path, const CombinedDecryptionRequest& request)
    {
        CombinedDecryptionLogic logic(services());
        return logic.decryptFileCombined(path, request);
    }

    void setTrustedNow(const QDateTime& time) { trustedTime.setResult(FakeTrustedTime::trusted(time)); }
};

// The header of a written container.
inline codec::Json headerOf(const QString& path)
{
    const QByteArray bytes = readFile(path);
    return combined::split(bytes).header;
}

// Rewrites a container's header through `edit` (payload unchanged).
inline void editHeader(const QString& path, const std::function<void(codec::Json&)>& edit)
{
    const QByteArray bytes = readFile(path);
    const combined::Parts parts = combined::split(bytes);
    codec::Json header = parts.header;
    edit(header);
    writeFile(path, parts.beacon.toByteArray() + codec::dumpCompactBytes(header) + '\n' + parts.payload.toByteArray());
}

inline CombinedDecryptionRequest request(DecryptionMode mode, std::optional<QString> password = std::nullopt)
{
    CombinedDecryptionRequest r;
    r.mode = mode;
    r.password = std::move(password);
    return r;
}

} // namespace quillora::test

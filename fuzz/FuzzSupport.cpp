/*
 * Supplies what every fuzz target shares: a process-wide temporary folder that scratchFile fills
 * with each input, a clock and trusted-time source pinned to one instant, a fixed position, and
 * the Qt application object. fixedServices builds its services from function-local statics, so
 * every call sees the same state. LLVMFuzzerInitialize has to run before any target touches Qt.
 */
#include "FuzzSupport.h"

#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace quillora::fuzz {
namespace {

// 2024-06-01, inside the windows the test vectors were written for.
constexpr qint64 kFixedMicros = 1'717'200'000'000'000;

class FixedClock final : public Clock {
public:
    qint64 nowMicros() const override { return kFixedMicros; }
};

class FixedTrustedTime final : public TrustedTimeSource {
public:
    TrustedTimeResult getTrustedNow(TimeTrustProfile, bool) override
    {
        TrustedTimeResult r;
        r.isTrusted = true;
        r.reliableTimeUsed = QDateTime::fromMSecsSinceEpoch(kFixedMicros / 1000, Qt::UTC);
        r.timeReliabilityScore = 100;
        r.syncPerformed = true;
        return r;
    }
};

QTemporaryDir& scratchDir()
{
    // Created on first use and removed when the process exits; every scratch file lives inside it.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quillora-fuzz-XXXXXX"));
    return dir;
}

} // namespace

QString scratchFile(const QString& name, QByteArrayView content)
{
    const QString path = scratchDir().filePath(name);
    QFile file(path);
    // Truncate matters because the same name is reused for each input, and a shorter input must
    // not keep the tail of a longer one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content.data(), content.size()) != content.size())
        qFatal("cannot write the scratch file %s", qPrintable(path));
    return path;
}

UnlockServices fixedServices()
{
    // Function-local statics, built once and shared by every call.
    static FixedClock clock;
    static SystemRandom random;
    static FixedTrustedTime trustedTime;
    static PositionFix fix = [] {
        PositionFix f;
        f.latitude = 48.8566;
        f.longitude = 2.3522;
        f.accuracy = 10;
        return f;
    }();
    static FixedPositionSource position(fix, clock);
    return UnlockServices(random, clock, trustedTime, position);
}

} // namespace quillora::fuzz

// Qt wants its application object before sockets, event loops and image
// plugins are used; libFuzzer and the replay tool both call this first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static int qtArgc = 1;
    static char name[] = "quillora-fuzz";
    static char* qtArgv[] = {name, nullptr};
    (void)argc;
    (void)argv;
    // QCoreApplication takes argc by reference, so both it and argv are statics that outlive this
    // call; the fuzzer's own arguments are left out so Qt never sees them.
    static std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    return 0;
}

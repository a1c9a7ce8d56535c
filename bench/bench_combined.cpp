// Time and peak memory of the combined container on a 256 MiB source,
// standard and military grade, encryption and decryption. Each measured run
// happens in a fresh child process so its peak resident set is its own; the
// counter peak_x is that peak, less the child's size before the run, as a
// multiple of the source size. Conditions: one geographic envelope, so no
// Argon2 memory blurs the container's own.
//
// Goals: decryption at most 1.5 x the file size, encryption at most 2 x.
// Run it on a quiet machine; it writes two 256 MiB files under $TMPDIR.

#include "BenchChild.h"
#include "core/codec/IsoTime.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace quillora;

namespace {

constexpr qint64 kSize = 256LL * 1024 * 1024;

class NoTime final : public TrustedTimeSource {
public:
    TrustedTimeResult getTrustedNow(TimeTrustProfile, bool) override { return {}; }
};

struct Setup {
    QTemporaryDir dir;
    QString source;
    QString containers[2];  // standard, military

    Setup()
    {
        source = dir.filePath(QStringLiteral("source.bin"));
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        SystemRandom random;
        for (qint64 at = 0; at < kSize; at += 1 << 20)
            f.write(random.bytes(1 << 20));
        f.close();
        for (int military = 0; military < 2; ++military)
            containers[military] = encrypt(military, QStringLiteral("c%1").arg(military));
    }

    QString encrypt(bool military, const QString& sub)
    {
        SystemRandom random;
        SystemClock clock;
        NoTime time;
        NoHardwareGuard hardware;
        FixedPositionSource position(PositionFix{}, clock);
        UnlockServices s(random, clock, time, position);
        s.hardware = &hardware;
        const QString out = dir.filePath(sub);
        QDir().mkpath(out);
        s.outputDirectory = [out] { return out; };
        CombinedEncryptionOptions o;
        o.targetLatitude = 55.7558;
        o.targetLongitude = 37.6176;
        o.radiusMeters = 100;
        o.militaryGrade = military;
        return CombinedEncryptionLogic(s).encryptFileCombined(source, o);
    }

    void decrypt(bool military)
    {
        SystemRandom random;
        SystemClock clock;
        NoTime time;
        NoHardwareGuard hardware;
        FixedPositionSource position(PositionFix{}, clock);
        UnlockServices services(random, clock, time, position);
        services.hardware = &hardware;
        CombinedDecryptionLogic logic(services);
        CombinedDecryptionRequest r;
        r.mode = DecryptionMode::and_;
        r.latitude = 55.7558;
        r.longitude = 37.6176;
        const DecryptedFileData data = logic.decryptFileCombined(containers[military], r);
        if (data.data.size() != kSize)
            std::abort();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}


void BM_CombinedEncrypt(benchmark::State& state)
{
    const bool military = state.range(0) != 0;
    Setup& s = setup();
    double peak = 0;
    int run = 0;
    for (auto _ : state) {
        const QString sub = QStringLiteral("e%1_%2").arg(military).arg(run++);
        peak = std::max(peak, bench::grownKib([&] { s.encrypt(military, sub); }));
        QDir(s.dir.filePath(sub)).removeRecursively();
    }
    state.counters["peak_x"] = peak * 1024.0 / double(kSize);
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_CombinedDecrypt(benchmark::State& state)
{
    const bool military = state.range(0) != 0;
    Setup& s = setup();
    double peak = 0;
    for (auto _ : state)
        peak = std::max(peak, bench::grownKib([&] { s.decrypt(military); }));
    state.counters["peak_x"] = peak * 1024.0 / double(kSize);
    state.SetBytesProcessed(state.iterations() * kSize);
}

} // namespace

BENCHMARK(BM_CombinedEncrypt)->ArgName("military")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CombinedDecrypt)->ArgName("military")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();

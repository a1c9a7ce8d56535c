// Per-file batch runs of the real combined container logic at 1, 2 and 3
// files in flight: 100 files of 100 KiB and 3 files of 150 MiB, encryption
// and decryption. Each measured run happens in a fresh child process so its
// peak resident set is its own. Counters: files_per_s, MiB_per_s and peak_MiB
// (the child's peak less its size before the run). Conditions: one
// geographic envelope, so Argon2 neither costs time nor blurs the memory.
//
// It writes about 1 GiB under $TMPDIR; run it on a quiet machine.

#include "BenchChild.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "features/batch/BatchOperations.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace quillora;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class NoTime final : public TrustedTimeSource {
public:
    TrustedTimeResult getTrustedNow(TimeTrustProfile, bool) override { return {}; }
};

// The program's collaborators, fixed where the benchmark needs no outside world.
struct World {
    SystemRandom random;
    SystemClock clock;
    NoTime time;
    NoHardwareGuard hardware;
    FixedPositionSource position{PositionFix{}, clock};

    UnlockServices services(const QString& out)
    {
        UnlockServices s(random, clock, time, position);
        s.hardware = &hardware;
        s.outputDirectory = [out] { return out; };
        return s;
    }
};

BatchParameters encryptionParameters()
{
    BatchParameters p;
    p.targetLatitude = 55.7558;
    p.targetLongitude = 37.6176;
    p.radiusMeters = 100;
    return p;
}

BatchParameters decryptionParameters()
{
    BatchParameters p;
    p.targetLatitude = 55.7558;
    p.targetLongitude = 37.6176;
    return p;
}

struct FileSet {
    QStringList sources;
    QStringList containers;
    qint64 bytes = 0;
};

struct Setup {
    QTemporaryDir dir;
    FileSet sets[2];  // 0: 100 x 100 KiB, 1: 3 x 150 MiB

    Setup()
    {
        make(sets[0], QStringLiteral("small"), 100, 100 * 1024);
        make(sets[1], QStringLiteral("large"), 3, 150 * kMiB);
    }

    void make(FileSet& set, const QString& name, int count, qint64 size)
    {
        SystemRandom random;
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            const QString path = folder + QStringLiteral("/f%1.bin").arg(i);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                std::abort();
            for (qint64 at = 0; at < size; at += kMiB)
                f.write(random.bytes(std::min(kMiB, size - at)));
            set.sources << path;
            set.bytes += size;
        }
        // Containers to decrypt, written once.
        const QString out = folder + QStringLiteral("_containers");
        QDir().mkpath(out);
        World world;
        CombinedBatchLogicFactory factory(world.services(out));
        BatchOperationsSafe run(factory);
        for (const BatchOperationResult& r : run.encryptMultipleFiles(set.sources, encryptionParameters(), {})) {
            if (!r.success)
                std::abort();
            set.containers << *r.outputPath;
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}


void BM_Batch(benchmark::State& state)
{
    const FileSet& set = setup().sets[state.range(0)];
    const int concurrency = int(state.range(1));
    const bool encrypting = state.range(2) == 0;
    long peak = 0;
    int run = 0;
    for (auto _ : state) {
        const QString out = setup().dir.filePath(QStringLiteral("out%1").arg(run++));
        QDir().mkpath(out);
        const bench::ChildResult r = bench::inChild([&] {
            World world;
            CombinedBatchLogicFactory factory(world.services(out));
            BatchOperationsSafe batch(factory);
            batch.setConcurrencyOverride(concurrency);
            const auto results = encrypting ? batch.encryptMultipleFiles(set.sources, encryptionParameters(), {})
                                            : batch.decryptMultipleFiles(set.containers, decryptionParameters(), {});
            for (const BatchOperationResult& result : results) {
                if (!result.success)
                    std::abort();
            }
        });
        QDir(out).removeRecursively();
        if (r.seconds < 0)
            state.SkipWithError("the child failed");
        state.SetIterationTime(r.seconds);
        peak = std::max(peak, r.grownKib);
    }
    const double files = double(set.sources.size()) * double(state.iterations());
    const double mib = double(set.bytes) * double(state.iterations()) / double(kMiB);
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["MiB_per_s"] = benchmark::Counter(mib, benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

} // namespace

BENCHMARK(BM_Batch)
    ->ArgNames({"large", "files_in_flight", "decrypt"})
    ->ArgsProduct({{0, 1}, {1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(2);

BENCHMARK_MAIN();

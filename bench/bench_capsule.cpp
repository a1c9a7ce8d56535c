// Time and peak memory of creating and opening 64 MiB and 512 MiB capsules
// through the capsule service (one attachment of random bytes, one time
// condition so no Argon2 memory blurs the capsule's own). Each measured run
// happens in a fresh child process so its peak resident set is its own; the
// counter peak_x is that peak, less the child's size before the run, as a
// multiple of the attachment size. The attachment is read from disk inside
// the run, as the wizard and the command line do.
//
// Expected: about 2 x on both sides (the attachment and the whole payload,
// or the file and the decrypted payload, are in memory at once). It writes
// about 1.2 GiB under $TMPDIR; run it on a quiet machine.

#include "BenchChild.h"
#include "core/codec/FileRead.h"
#include "core/platform/Clock.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/storage/database/DBHelper.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleService.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace quillora;

namespace {

// The local clock, taken as trusted: the bench measures the capsule, not the network.
class LocalTime final : public TrustedTimeSource {
public:
    TrustedTimeResult getTrustedNow(TimeTrustProfile, bool) override
    {
        TrustedTimeResult r;
        r.isTrusted = true;
        r.reliableTimeUsed = QDateTime::currentDateTimeUtc();
        r.timeReliabilityScore = 100;
        return r;
    }
};

struct Home {
    QTemporaryDir dir;
    SystemRandom random;
    SystemClock clock;
    LocalTime time;
    FixedPositionSource position{PositionFix{}, clock};
    InMemoryCredentialStore store;

    QString source(qint64 size)
    {
        const QString path = dir.filePath(QStringLiteral("source_%1.bin").arg(size));
        if (!QFile::exists(path)) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            for (qint64 at = 0; at < size; at += 1 << 20)
                f.write(random.bytes(1 << 20));
        }
        return path;
    }

    template <typename F>
    auto withService(F&& use)
    {
        DBHelper db(dir.filePath(QStringLiteral("appdata/quillora.db")));
        CapsuleRepository repository(db, store, random);
        UnlockServices s(random, clock, time, position);
        KnownFolders folders{dir.filePath(QStringLiteral("docs")), dir.filePath(QStringLiteral("downloads")),
                             dir.filePath(QStringLiteral("appdata")), dir.filePath(QStringLiteral("tmp"))};
        CapsuleService service(s, repository, StorageService(folders));
        return use(service);
    }

    QString create(qint64 size)
    {
        QFile in(source(size));
        in.open(QIODevice::ReadOnly);
        QByteArray bytes(size, Qt::Uninitialized);
        codec::readExactly(in, bytes.data(), size);
        CapsuleProtection p;
        p.notBefore = codec::IsoTime::fromMicros(clock.nowMicros() - 60'000'000, false);
        const QList<CapsuleAttachment> attachments{{QStringLiteral("data.bin"), std::move(bytes)}};
        return withService([&](CapsuleService& service) {
            return service.createCapsule(attachments, QStringLiteral("Bench"), QStringLiteral("message"), p, QString(),
                                         false, CapsuleVisualIdentity{})
                .filePath;
        });
    }

    void open(const QString& path, qint64 size)
    {
        withService([&](CapsuleService& service) {
            const CapsuleOpenResult r = service.openCapsule(CapsuleDirection::outbox, path, {});
            if (r.attachments.size() != 1 || r.attachments.first().bytes.size() != size)
                std::abort();
            return 0;
        });
    }
};

Home& home()
{
    static Home h;
    return h;
}


void BM_CapsuleCreate(benchmark::State& state)
{
    const qint64 size = state.range(0) << 20;
    Home& h = home();
    h.source(size);
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, bench::grownKib([&] { h.create(size); }));
        QDir(h.dir.filePath(QStringLiteral("docs/quillora_storage/capsules"))).removeRecursively();
    }
    state.counters["peak_x"] = peak * 1024.0 / double(size);
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_CapsuleOpen(benchmark::State& state)
{
    const qint64 size = state.range(0) << 20;
    Home& h = home();
    const QString path = h.create(size);
    double peak = 0;
    for (auto _ : state)
        peak = std::max(peak, bench::grownKib([&] { h.open(path, size); }));
    QFile::remove(path);
    state.counters["peak_x"] = peak * 1024.0 / double(size);
    state.SetBytesProcessed(state.iterations() * size);
}

} // namespace

BENCHMARK(BM_CapsuleCreate)->ArgName("MiB")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CapsuleOpen)->ArgName("MiB")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();

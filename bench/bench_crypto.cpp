// Throughput of the crypto core; bench/compare_crypto.sh sets these against
// the argon2 command and `openssl speed` in the same run.

#include "core/crypto/AESService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/PasswordHasher.h"
#include "core/crypto/Primitives.h"

#include <benchmark/benchmark.h>

using namespace quillora;

namespace {

void BM_Argon2idPassword(benchmark::State& state)
{
    const QByteArray salt(32, 's');
    const PasswordHasher hasher;
    for (auto _ : state)
        benchmark::DoNotOptimize(hasher.hashPassword(QStringLiteral("password"), salt));
}
// One derivation per repetition; compare_crypto.sh takes the fastest, as it
// does for the argon2 command, so other load on the machine counts less.
BENCHMARK(BM_Argon2idPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Aead(benchmark::State& state, crypto::Aead aead)
{
    const QByteArray key(32, 'k'), nonce(12, 'n');
    const QByteArray data(state.range(0), 'd');
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::aeadEncrypt(aead, key, nonce, data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_Aead, AesGcm, crypto::Aead::Aes256Gcm)->Arg(16)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Aead, ChaCha20Poly1305, crypto::Aead::ChaCha20Poly1305)->Arg(64 * 1024)->Arg(1 << 20);

// The service as containers call it: a fresh random nonce, the flat box.
void BM_AesServiceEncrypt(benchmark::State& state)
{
    SystemRandom random;
    const AESService aes(random);
    const QByteArray key(32, 'k');
    const QByteArray data(state.range(0), 'd');
    for (auto _ : state)
        benchmark::DoNotOptimize(aes.encryptToFlat(data, key));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesServiceEncrypt)->Arg(64 * 1024)->Arg(1 << 20);

void BM_Cascade(benchmark::State& state)
{
    SystemRandom random;
    const MilitaryAESService cascade(random);
    const QByteArray key(32, 'k');
    const QByteArray data(state.range(0), 'd');
    for (auto _ : state)
        benchmark::DoNotOptimize(cascade.encryptCascade(data, key));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Cascade)->Arg(64 * 1024)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();

#!/usr/bin/env bash
# Our crypto core against the peer tools, measured in the same run:
#   Argon2id (64 MiB, 3 passes, 4 lanes)  vs  the argon2 command, same parameters
#   AES-256-GCM and ChaCha20-Poly1305      vs  openssl speed -evp, 64 KiB blocks
#   the cascade                            vs  the two openssl ciphers in series
# Usage: bench/compare_crypto.sh [BUILD_DIR]   (configured with -DQUILLORA_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
bench=$build/bench/bench_crypto
[ -x "$bench" ] || { echo "build bench_crypto first: cmake --build $build --target bench_crypto" >&2; exit 1; }
command -v argon2 >/dev/null || { echo "the argon2 command is missing (apt install argon2)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=${ARGON2_RUNS:-10}

echo "== Argon2id, t=3, m=64 MiB, p=4, 32 bytes ($runs runs each)"
# Alternate the two so both see the same load; the fastest run of each counts.
: >"$tmp/cli.txt"
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  printf 'password' | argon2 ssssssssssssssssssssssssssssssss -id -t 3 -m 16 -p 4 -l 32 -r >/dev/null
  echo $(( $(date +%s%N) - start )) >>"$tmp/cli.txt"
  "$bench" --benchmark_filter='BM_Argon2idPassword' --benchmark_format=json \
    --benchmark_out="$tmp/argon2-$(wc -l <"$tmp/cli.txt").json" >/dev/null
done

echo "== AES-256-GCM, ChaCha20-Poly1305 and the cascade, 64 KiB"
"$bench" --benchmark_filter='BM_(Aead|Cascade|AesServiceEncrypt)/.*65536' \
  --benchmark_format=json --benchmark_out="$tmp/aead.json" >/dev/null
openssl speed -evp aes-256-gcm -bytes 65536 -seconds 3 2>/dev/null | tail -n 1 >"$tmp/gcm.txt"
openssl speed -evp chacha20-poly1305 -bytes 65536 -seconds 3 2>/dev/null | tail -n 1 >"$tmp/chacha.txt"

python3 - "$tmp" "$runs" <<'PY'
import json, sys
tmp, runs = sys.argv[1], int(sys.argv[2])
peer = sorted(int(line) / 1e6 for line in open(f"{tmp}/cli.txt"))
ours = sorted(json.load(open(f"{tmp}/argon2-{i}.json"))["benchmarks"][0]["real_time"] for i in range(1, runs + 1))
print(f"Argon2id: ours {ours[0]:.1f} ms (median {ours[len(ours) // 2]:.1f}), argon2 command {peer[0]:.1f} ms "
      f"(median {peer[len(peer) // 2]:.1f}); ratio of the fastest runs ours/command {ours[0] / peer[0]:.2f} "
      f"(below 1 is faster; the command's time includes starting it)")

def openssl_rate(path):
    # "aes-256-gcm   123456.78k" : thousands of bytes per second
    field = open(path).read().split()[-1]
    return float(field.rstrip("k")) * 1000

gcm, chacha = openssl_rate(f"{tmp}/gcm.txt"), openssl_rate(f"{tmp}/chacha.txt")
rates = {b["name"]: b["bytes_per_second"] for b in json.load(open(f"{tmp}/aead.json"))["benchmarks"]}
def show(label, ours, peer):
    print(f"{label}: ours {ours / 1e6:.0f} MB/s, openssl {peer / 1e6:.0f} MB/s, ratio {ours / peer:.2f}")
show("AES-256-GCM 64 KiB", rates["BM_Aead/AesGcm/65536"], gcm)
show("AESService.encrypt 64 KiB", rates["BM_AesServiceEncrypt/65536"], gcm)
show("ChaCha20-Poly1305 64 KiB", rates["BM_Aead/ChaCha20Poly1305/65536"], chacha)
series = 1 / (1 / gcm + 1 / chacha)
show("cascade 64 KiB (peer: both ciphers in series)", rates["BM_Cascade/65536"], series)
PY

#!/usr/bin/env bash
# Decrypts one streamed ".enc" file of SIZE_MIB with quillora-cli, disk to
# disk, and reports wall time and peak memory (from /usr/bin/time -v) beside
# two floors measured in the same run: a plain copy of the file and gpg
# decrypting a file of the same size (AES256). Fails when the peak memory of
# the decryption reaches LIMIT_MIB.
#
#   bench/bench_legacy_stream.sh [SIZE_MIB] [RUNS]
# Environment: QUILLORA_CLI (default build/quillora-cli), BENCH_DIR (default a
# fresh folder under ${TMPDIR:-/tmp}, removed at the end), CHUNKS (plaintext
# chunk sizes in bytes, default "1048576 8388608": 8 MiB is the largest chunk
# the format allows), LIMIT_MIB (default 100). The fixture is written by the
# independent Python writer (tests/crosscheck/legacy_format.py), never stored
# in the repository. Run it on a quiet machine; the median of RUNS counts.
set -euo pipefail

size_mib=${1:-1024}
runs=${2:-3}
chunks=${CHUNKS:-"1048576 8388608"}
limit_mib=${LIMIT_MIB:-100}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=${QUILLORA_CLI:-$root/build/quillora-cli}
python=/usr/bin/python3
[ -x "$cli" ] || { echo "quillora-cli not found at $cli" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }
"$python" -c 'import argon2, cryptography' || { echo "needs python3-argon2 and python3-cryptography" >&2; exit 1; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/quillora-bench-legacy.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home"   # a throwaway home for the tool's settings
mkdir -p "$HOME" out
printf 'Bench&Passw0rd\n' > pw
size=$((size_mib * 1024 * 1024))

: > results
for chunk in $chunks; do
  expected=$("$python" "$root/tests/crosscheck/legacy_format.py" write-streamed big.enc "$size" "$chunk" pw .bin)
  for ((r = 1; r <= runs; r++)); do
    rm -f out/*
    record "quillora_legacy_chunk$((chunk / 1024))k" "$cli" legacy decrypt big.enc --out-dir out --password-file pw
    [ "$(sha256sum out/big.bin | cut -d' ' -f1)" = "$expected" ] || { echo "decrypted file differs" >&2; exit 1; }
  done
done
rm -f out/*
for ((r = 1; r <= runs; r++)); do
  rm -f out/copy.enc
  record copy_floor cp big.enc out/copy.enc
done
if command -v gpg >/dev/null; then
  mkdir -p gnupg && chmod 700 gnupg
  export GNUPGHOME="$work/gnupg"
  gpg_common=(--batch --yes --quiet --pinentry-mode loopback --passphrase-file pw)
  gpg "${gpg_common[@]}" --symmetric --cipher-algo AES256 --compress-algo none -o big.gpg out/copy.enc
  for ((r = 1; r <= runs; r++)); do
    record gpg_decrypt gpg "${gpg_common[@]}" -o out/plain.gpg.out -d big.gpg
  done
fi

"$python" - "$size_mib" "$limit_mib" <<'PY'
import statistics, sys
size_mib, limit_mib = int(sys.argv[1]), int(sys.argv[2])
rows = {}
for line in open("results"):
    name, wall, rss = line.split()
    rows.setdefault(name, []).append((float(wall), int(rss)))
copy = statistics.median(w for w, _ in rows["copy_floor"])
print(f"streamed .enc, {size_mib} MiB, median of {len(rows['copy_floor'])} runs")
print(f"{'tool':28} {'seconds':>8} {'MiB/s':>8} {'x copy':>7} {'peak MiB':>9}")
failed = False
for name, values in rows.items():
    wall = statistics.median(w for w, _ in values)
    peak = max(r for _, r in values) / 1024
    print(f"{name:28} {wall:8.2f} {size_mib / wall:8.1f} {wall / copy:7.2f} {peak:9.1f}")
    if name.startswith("quillora") and peak >= limit_mib:
        failed = True
if failed:
    sys.exit(f"peak memory of a decryption reached {limit_mib} MiB")
print(f"every decryption stayed under {limit_mib} MiB")
PY

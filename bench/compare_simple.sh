#!/usr/bin/env bash
# Encrypts and decrypts one random file with quillora-cli (simple container),
# age (X25519 recipient) and gpg (--symmetric --cipher-algo AES256) in the
# same run, and prints wall time and peak memory from /usr/bin/time -v.
#
#   bench/compare_simple.sh [SIZE_MIB] [RUNS]
# Environment: QUILLORA_CLI (default build/quillora-cli), BENCH_DIR (default
# bench/out). Needs the Debian packages age, gpg and time. Run it on a quiet
# machine: every tool is timed back to back, the median of RUNS counts.
set -euo pipefail

size_mib=${1:-512}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=${QUILLORA_CLI:-$root/build/quillora-cli}
work=${BENCH_DIR:-$root/bench/out}/simple
for tool in age age-keygen gpg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install age gpg time)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "quillora-cli not found at $cli" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/gnupg" "$work/q_out" "$work/q_dec"
chmod 700 "$work/gnupg"
cd "$work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > plain.bin
printf 'bench password 1A!\n' > pw
age-keygen -o age.key 2>/dev/null
recipient=$(age-keygen -y age.key)
export GNUPGHOME="$work/gnupg"
gpg_common=(--batch --yes --quiet --pinentry-mode loopback --passphrase-file pw)


: > results
for ((r = 1; r <= runs; r++)); do
  rm -f q_out/* q_dec/* plain.age plain.age.out plain.gpg plain.gpg.out
  record quillora_encrypt "$cli" simple encrypt plain.bin --out-dir q_out --password-file pw
  container=$(ls q_out/*.simple)
  record quillora_decrypt "$cli" simple decrypt "$container" --out-dir q_dec --password-file pw
  record age_encrypt age -r "$recipient" -o plain.age plain.bin
  # quillora-cli makes its output durable (fsync before the rename); this row
  # gives age the same duty, for a like-for-like reading.
  rm -f plain.age
  record age_fsync_encrypt sh -c 'age -r "$1" -o plain.age plain.bin && sync plain.age' sh "$recipient"
  record age_decrypt age -d -i age.key -o plain.age.out plain.age
  record gpg_encrypt gpg "${gpg_common[@]}" --symmetric --cipher-algo AES256 -o plain.gpg plain.bin
  record gpg_decrypt gpg "${gpg_common[@]}" -o plain.gpg.out -d plain.gpg
  cmp -s plain.bin q_dec/* && cmp -s plain.bin plain.age.out && cmp -s plain.bin plain.gpg.out \
    || { echo "a round trip did not give the original back" >&2; exit 1; }
done

python3 - "$size_mib" "$runs" <<'PY'
import statistics, sys
size, runs = sys.argv[1], sys.argv[2]
rows = {}
for line in open("results"):
    name, wall, rss = line.split()
    rows.setdefault(name, []).append((float(wall), int(rss)))
med = {k: (statistics.median(w for w, _ in v), max(r for _, r in v) / 1024) for k, v in rows.items()}
print(f"{size} MiB random file, median of {runs} runs (peak memory: highest run)\n")
print("| operation | tool | wall time (s) | peak memory (MiB) | time / age |")
print("|---|---|---:|---:|---:|")
for op in ("encrypt", "decrypt"):
    base = med[f"age_{op}"][0]
    for tool, label in (("quillora", "quillora-cli"), ("age", "age"), ("age_fsync", "age + fsync of its output"),
                        ("gpg", "gpg")):
        if f"{tool}_{op}" not in med:
            continue
        wall, rss = med[f"{tool}_{op}"]
        print(f"| {op} | {label} | {wall:.2f} | {rss:.1f} | {wall / base:.2f} |")
q_enc, age_enc = med["quillora_encrypt"][0], med["age_encrypt"][0]
q_dec_mem = med["quillora_decrypt"][1]
print()
print(f"goal encryption <= 0.8 x age: {q_enc / age_enc:.2f} x -> {'met' if q_enc <= 0.8 * age_enc else 'NOT met'}")
print(f"against age + fsync: {q_enc / med['age_fsync_encrypt'][0]:.2f} x")
print(f"goal decryption peak <= 100 MiB: {q_dec_mem:.1f} MiB -> {'met' if q_dec_mem <= 100 else 'NOT met'}")
PY

#!/usr/bin/env bash
# Every format against its peer tool, side by side in one run: for each row
# our command and the peer's run one after the other, RUNS times, and the
# medians make the table (wall time, peak memory from /usr/bin/time -v, the
# ratio to the peer, and whether the goal is met). A plain `cp` and `cp` +
# `sync` of the largest file give the disk's scale.
#
#   bench/compare_all.sh [DIVISOR] [RUNS]
# DIVISOR (default 1) divides every file size, for a quick run while working;
# RUNS (default 5) is how many times each command runs; 0 only makes the
# files, so a later run in BENCH_DIR starts measuring at once.
# Environment: QUILLORA_CLI (default build-release/quillora-cli, a Release
# build), BENCH_DIR (default a fresh folder under ${TMPDIR:-/tmp}, removed at
# the end), ROWS (the rows to run, default all: copy simple combined capsule
# legacy batch), LIMITS (a file of "row max_ratio max_peak_mib" lines: any row
# past its line fails the run with exit status 3; bench/regress.sh uses it).
# Needs the Debian packages age, gnupg, time, python3-argon2 and
# python3-cryptography. Run it on a quiet machine.
set -euo pipefail
python=/usr/bin/python3  # the Debian one, with python3-argon2 and python3-cryptography

divisor=${1:-1}
runs=${2:-5}
rows=${ROWS:-"copy simple combined capsule legacy batch"}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=$(realpath "${QUILLORA_CLI:-$root/build-release/quillora-cli}")
limits=${LIMITS:+$(realpath "$LIMITS")}
for tool in age age-keygen gpg /usr/bin/time "$python"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install age gnupg time)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "quillora-cli not found at $cli (build the Release tree: cmake -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
"$python" -c 'import argon2, cryptography' || { echo "needs python3-argon2 and python3-cryptography" >&2; exit 1; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/quillora-bench-all.XXXXXX")}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
cd "$work"
rm -rf home gnupg out made
mkdir -p home/run gnupg out
chmod 700 home/run gnupg
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" GNUPGHOME="$work/gnupg"
unset DBUS_SESSION_BUS_ADDRESS
printf 'Bench&Passw0rd1\n' > pw
printf 'bench message\n' > message.txt
[ -f age.key ] || age-keygen -o age.key 2>/dev/null
recipient=$(age-keygen -y age.key)
gpg_common=(--batch --yes --quiet --pinentry-mode loopback --passphrase-file pw)
mib() { echo $(( ($1 * 1024 * 1024) / divisor )); }
wants() { [[ " $rows " == *" $1 "* ]]; }

# Random sources, made once per size and kept in BENCH_DIR between runs.
source_file() { # NAME BYTES
  [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] || head -c "$2" /dev/urandom > "$1"
}
size512=$(mib 512) size256=$(mib 256) size64=$(mib 64) size150=$(mib 150) size1g=$(mib 1024)
source_file p512 "$size512"
wants combined && source_file p256 "$size256"
wants capsule && source_file p64 "$size64"
if wants batch; then for i in 1 2 3; do source_file "b$i" "$size150"; done; fi
if wants legacy && [ "$(cat big.size 2>/dev/null)" != "$size1g" ]; then
  chunk=1048576
  [ "$size1g" -ge $((4 * chunk)) ] || chunk=$((size1g / 4))
  "$python" "$root/tests/crosscheck/legacy_format.py" write-streamed big.enc "$size1g" "$chunk" pw .bin > big.sha256
  head -c "$size1g" /dev/urandom > big.plain
  gpg "${gpg_common[@]}" --symmetric --cipher-algo AES256 --compress-algo none -o big.gpg big.plain
  rm -f big.plain
  echo "$size1g" > big.size
fi

# The peers' inputs and our containers, made once outside the timing.
age -r "$recipient" -o p512.age p512
wants combined && age -r "$recipient" -o p256.age p256
wants capsule && age -r "$recipient" -o p64.age p64
simple512=$("$cli" simple encrypt p512 --out-dir made --password-file pw)
wants combined && combined256=$("$cli" combined encrypt p256 --out-dir made --password-file pw)
wants capsule && capsule64=$("$cli" capsule create --title Bench --message-file message.txt --attach p64 \
  --password-file pw --out-dir made)

clean() { rm -rf out && mkdir out; }
results=$work/results
: > "$results"
load=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= runs; r++)); do
  if wants copy; then
    clean; record copy cp p512 out/copy
    clean; record copy_sync sh -c 'cp p512 out/copy && sync out/copy'
  fi
  if wants simple; then
    clean; record simple_encrypt "$cli" simple encrypt p512 --out-dir out --password-file pw
    clean; record simple_encrypt.age age -r "$recipient" -o out/p.age p512
    clean; record simple_decrypt "$cli" simple decrypt "$simple512" --out-dir out --password-file pw
    cmp -s p512 out/* || { echo "simple: the round trip did not give the original back" >&2; exit 1; }
    clean; record simple_decrypt.age age -d -i age.key -o out/p p512.age
  fi
  if wants combined; then
    clean; record combined_encrypt "$cli" combined encrypt p256 --out-dir out --password-file pw
    clean; record combined_encrypt.age age -r "$recipient" -o out/p.age p256
    clean; record combined_decrypt "$cli" combined decrypt "$combined256" --mode and --out-dir out --password-file pw
    cmp -s p256 out/* || { echo "combined: the round trip did not give the original back" >&2; exit 1; }
    clean; record combined_decrypt.age age -d -i age.key -o out/p p256.age
  fi
  if wants capsule; then
    clean; record capsule_create "$cli" capsule create --title Bench --message-file message.txt --attach p512 \
      --password-file pw --out-dir out
    clean; record capsule_create.age age -r "$recipient" -o out/p.age p512
    clean; record capsule_open "$cli" capsule open "$capsule64" --out-dir out --password-file pw
    cmp -s p64 out/p64 || { echo "capsule: the attachment did not come back" >&2; exit 1; }
    clean; record capsule_open.age age -d -i age.key -o out/p p64.age
  fi
  if wants legacy; then
    clean; record legacy_decrypt "$cli" legacy decrypt big.enc --out-dir out --password-file pw
    [ "$(sha256sum out/big.bin | cut -d' ' -f1)" = "$(cat big.sha256)" ] \
      || { echo "legacy: the decrypted file differs" >&2; exit 1; }
    clean; record legacy_decrypt.gpg gpg "${gpg_common[@]}" -o out/p -d big.gpg
    clean; record legacy_digest "$cli" legacy decrypt big.enc --digest --password-file pw
  fi
  if wants batch; then
    clean; record batch_encrypt "$cli" batch encrypt b1 b2 b3 --out-dir out --password-file pw
    clean; record batch_encrypt.age sh -c 'for f in b1 b2 b3; do age -r "$0" -o "out/$f.age" "$f"; done' "$recipient"
  fi
done
clean

"$python" - "$results" "$divisor" "$runs" "$load" "${limits:-}" <<'PY'
import statistics, sys
results, divisor, runs, load, limits = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
MiB = 1024 * 1024
walls, peaks = {}, {}
for line in open(results):
    name, wall, rss = line.split()
    walls.setdefault(name, []).append(float(wall))
    peaks[name] = max(peaks.get(name, 0), int(rss) / 1024)
med = {k: statistics.median(v) for k, v in walls.items()}
spread = {k: (max(v) - min(v)) / statistics.median(v) if statistics.median(v) else 0 for k, v in walls.items()}
argon2_area = 64  # MiB, the format's Argon2id memory

def size(mib):
    return mib * MiB // divisor / MiB

# row, label, peer, goal ratio (ours / peer), memory goal in MiB (or None)
table = [
    ("simple_encrypt", f"simple encrypt, {size(512):g} MiB", "age", 0.8, None),
    ("simple_decrypt", f"simple decrypt, {size(512):g} MiB", "age", 0.7, 80),
    ("combined_encrypt", f"combined encrypt, {size(256):g} MiB, password", "age", 1.0, 1.1 * size(256) + argon2_area),
    ("combined_decrypt", f"combined decrypt, {size(256):g} MiB, password", "age", 0.8, None),
    ("capsule_create", f"capsule create, {size(512):g} MiB", "age", 1.0, 1.15 * size(512) + argon2_area),
    ("capsule_open", f"capsule open, {size(64):g} MiB, to disk", "age", 1.5, None),
    ("legacy_decrypt", f"streamed .enc decrypt, {size(1024):g} MiB, to disk", "gpg", 0.5, 100),
    ("batch_encrypt", f"batch encrypt, 3 x {size(150):g} MiB", "age", None, 1.2 * size(150) + argon2_area),
]
print(f"median of {runs} alternating runs, sizes divided by {divisor}; load at start {load}")
print("peak memory: the highest run; spread: (slowest - fastest) / median of our runs\n")
print("| operation | ours (s) | peer (s) | ratio | goal | peak MiB | memory goal | spread | met |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
verdicts = {}
for key, label, peer, goal, memory in table:
    if key not in med:
        continue
    ours, theirs = med[key], med[f"{key}.{peer}"]
    ratio = ours / theirs
    ok = (goal is None or ratio <= goal) and (memory is None or peaks[key] <= memory)
    verdicts[key] = (ratio, peaks[key])
    print(f"| {label} | {ours:.2f} | {theirs:.2f} {peer} | {ratio:.2f} | {'' if goal is None else f'<= {goal:g}'} "
          f"| {peaks[key]:.0f} | {'' if memory is None else f'<= {memory:.0f}'} | {spread[key]:.0%} "
          f"| {'yes' if ok else 'NO'} |")
if "legacy_digest" in med:
    rate = size(1024) * MiB / med["legacy_digest"] / 1e9
    verdicts["legacy_digest"] = (rate, peaks["legacy_digest"])
    print(f"| streamed .enc to digest, from page cache | {med['legacy_digest']:.2f} | | {rate:.2f} GB/s | >= 1 GB/s "
          f"| {peaks['legacy_digest']:.0f} | | {spread['legacy_digest']:.0%} | {'yes' if rate >= 1 else 'NO'} |")
if "copy" in med:
    print(f"\nfor scale: cp {med['copy']:.2f} s, cp + sync {med['copy_sync']:.2f} s ({size(512):g} MiB)")

if limits:
    failed = []
    for line in open(limits):
        line = line.split("#")[0].split()
        if not line:
            continue
        key, max_ratio, max_peak = line[0], float(line[1]), float(line[2])
        if key not in verdicts:
            continue
        ratio, peak = verdicts[key]
        # The digest row is a rate: higher is better.
        worse = ratio < max_ratio if key == "legacy_digest" else ratio > max_ratio
        if worse:
            failed.append(f"REGRESSION {key}: ratio {ratio:.2f} past its limit {max_ratio:g}")
        if peak > max_peak:
            failed.append(f"REGRESSION {key}: peak {peak:.0f} MiB past its limit {max_peak:g} MiB")
    for line in failed:
        print(line, file=sys.stderr)
    if failed:
        sys.exit(3)
    print("\nevery row within its limit")
PY

#!/usr/bin/env bash
# Creates and opens one capsule holding a random attachment with
# `quillora-cli capsule` (one geographic condition, so no Argon2 memory is
# counted) and, in the same run, encrypts and decrypts the same file with age
# (X25519 recipient) and gpg (symmetric, AES-256, no compression). Prints wall
# time, peak memory as a multiple of the file size (from /usr/bin/time -v) and
# the time as a ratio to age.
#
#   bench/compare_capsule.sh [SIZE_MIB] [RUNS]
# Environment: QUILLORA_CLI (default build/quillora-cli), BENCH_DIR (default
# bench/out). Needs the Debian packages time, age and gnupg. Uses a throwaway
# HOME. Run it on a quiet machine; the median of RUNS counts.
set -euo pipefail

size_mib=${1:-64}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=${QUILLORA_CLI:-$root/build/quillora-cli}
work=${BENCH_DIR:-$root/bench/out}/capsule
for tool in /usr/bin/time age age-keygen gpg; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "quillora-cli not found at $cli" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/home/run" "$work/out" "$work/gnupg"
chmod 700 "$work/home/run" "$work/gnupg"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" GNUPGHOME="$work/gnupg"
unset DBUS_SESSION_BUS_ADDRESS
cd "$work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > data.bin
printf 'bench message\n' > message.txt
printf 'bench passphrase\n' > pass.txt
age-keygen -o age.key 2>/dev/null
recipient=$(age-keygen -y age.key)
bytes=$((size_mib * 1024 * 1024))
declare -A seconds

# measure NAME COMMAND...: prints "NAME seconds peak_x ratio" and leaves stdout in last.out.
measure() {
  local name=$1; shift
  time_median "$@"
  seconds[$name]=$measured_wall
  awk -v n="$name" -v w="$measured_wall" -v r="$measured_rss" -v b="$bytes" 'BEGIN {printf "%-22s %8.2f s   peak %.2f x\n", n, w, r * 1024 / b}'
}

measure "age encrypt" age -r "$recipient" -o out/data.age data.bin
measure "age decrypt" age -d -i age.key -o /dev/null out/data.age
measure "gpg encrypt" gpg --batch --yes --quiet --pinentry-mode loopback --passphrase-file pass.txt \
  --symmetric --cipher-algo AES256 --compress-algo none -o out/data.gpg data.bin
measure "gpg decrypt" gpg --batch --quiet --pinentry-mode loopback --passphrase-file pass.txt \
  -d -o /dev/null out/data.gpg
measure "capsule create" sh -c 'rm -f out/*.qzcaps; exec "$0" capsule create --title Bench --message-file message.txt \
  --attach data.bin --target 55.7558,37.6176 --radius 100 --out-dir out' "$cli"
capsule=$(cat last.out)
measure "capsule open" "$cli" capsule open "$capsule" --position 55.7558,37.6176 --digest

echo
for side in encrypt decrypt; do
  ours=$([ $side = encrypt ] && echo "capsule create" || echo "capsule open")
  awk -v a="${seconds[age $side]}" -v g="${seconds[gpg $side]}" -v q="${seconds[$ours]}" -v s="$side" \
    'BEGIN {printf "%-8s capsule / age %.2f   capsule / gpg %.2f\n", s, q / a, q / g}'
done

#!/usr/bin/env bash
# Encrypts and decrypts one random file with `quillora-cli combined` (one
# geographic condition, so no Argon2 memory is counted), standard and military
# grade, and prints wall time and peak memory as a multiple of the file size
# (from /usr/bin/time -v). Goals: decryption at most 1.5 x, encryption 2 x.
#
#   bench/compare_combined.sh [SIZE_MIB] [RUNS]
# Environment: QUILLORA_CLI (default build/quillora-cli), BENCH_DIR (default
# bench/out). Needs the Debian package time. Uses a throwaway HOME. Run it on
# a quiet machine; the median of RUNS counts.
set -euo pipefail

size_mib=${1:-256}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=${QUILLORA_CLI:-$root/build/quillora-cli}
work=${BENCH_DIR:-$root/bench/out}/combined
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }
[ -x "$cli" ] || { echo "quillora-cli not found at $cli" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/home/run" "$work/out"
chmod 700 "$work/home/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run"
cd "$work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > plain.bin
bytes=$((size_mib * 1024 * 1024))

# measure NAME COMMAND...: prints "NAME seconds peak_x" and leaves stdout in last.out.
measure() {
  local name=$1; shift
  time_median "$@"
  awk -v n="$name" -v w="$measured_wall" -v r="$measured_rss" -v b="$bytes" 'BEGIN {printf "%-28s %8.2f s   peak %.2f x\n", n, w, r * 1024 / b}'
}

for grade in standard military; do
  flag=()
  [ "$grade" = military ] && flag=(--military)
  rm -f out/*
  measure "encrypt $grade" "$cli" combined encrypt plain.bin --target 55.7558,37.6176 --radius 100 \
    --out-dir out "${flag[@]}"
  container=$(ls out/*.combined | head -1)
  rm -f $(ls out/*.combined | tail -n +2)
  measure "decrypt $grade" "$cli" combined decrypt "$container" --mode and --position 55.7558,37.6176 --digest
done

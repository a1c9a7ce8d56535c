#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz) and runs each in turn:
#   fuzz/run_all.sh [SECONDS]      each target for that long (default 60)
#   fuzz/run_all.sh -runs=N        each target for N inputs
# New inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/findings/<target>; copy a crash into fuzz/regressions/<target>
# once it is fixed so the ordinary tests replay it.
# FUZZ_TARGETS="simple xlsx" limits the run to those targets.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
arg=${1:-60}
if [[ $arg == -runs=* ]]; then limit=("$arg"); else limit=("-max_total_time=$arg"); fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DQUILLORA_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null || exit 1
fi
targets=${FUZZ_TARGETS:-$(cd "$root/fuzz/targets" && ls *.cpp | sed 's/\.cpp$//')}
ninja -C "$build" $(for t in $targets; do echo "fuzz_$t"; done) >/dev/null || { ninja -C "$build" | tail -30; exit 1; }

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# The targets that read through a scratch file run ~3x faster on tmpfs.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
failed=0
printf '%-18s %12s %s\n' target executions result
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/findings/$t.log"
  "$build/fuzz/fuzz_$t" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=131072 \
    -artifact_prefix="$build/findings/$t/" -print_final_stats=1 \
    "$build/corpus/$t" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  found=$(ls "$build/findings/$t" | wc -l)
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    printf '%-18s %12s %s\n' "$t" "${runs:-?}" "FINDING ($found file(s) in build-fuzz/findings/$t, log $log)"
  else
    printf '%-18s %12s %s\n' "$t" "${runs:-?}" "no finding"
  fi
done
exit $failed

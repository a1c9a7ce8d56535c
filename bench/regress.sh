#!/usr/bin/env bash
# The regression check of every format's speed and memory, run by hand on a
# quiet machine (never from ctest: a test does not assert a time). Runs
# bench/compare_all.sh at full size for the formats named (default: all) and
# fails with exit status 3 and one "REGRESSION" line per row when a ratio to
# the peer tool or a peak memory is past its line in bench/limits.txt. The
# limits are the goals, or the last measured value where a goal is not yet
# met, plus the spread seen between runs.
#
#   bench/regress.sh [simple|combined|capsule|legacy|batch ...]
# Environment: RUNS (default 5), and those of compare_all.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rows=${*:-"simple combined capsule legacy batch"}
ROWS="$rows" LIMITS="$root/bench/limits.txt" exec "$root/bench/compare_all.sh" 1 "${RUNS:-5}"

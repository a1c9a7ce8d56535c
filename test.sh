#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the core tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz
# target for a few seconds. QUILLORA_SKIP_SANITIZE=1 skips the second build
# and QUILLORA_SKIP_FUZZ=1 the fuzzing, for a quick local run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$jobs")

if [ "${QUILLORA_SKIP_SANITIZE:-0}" != "1" ]; then
  scripts/build.sh build-asan -DQUILLORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     LSAN_OPTIONS="suppressions=$PWD/../tests/support/lsan.supp:print_suppressions=0" \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure --parallel "$jobs" -L core)
fi

if [ "${QUILLORA_SKIP_FUZZ:-0}" != "1" ]; then
  fuzz/run_all.sh 5
fi

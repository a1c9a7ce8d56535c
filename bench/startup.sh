#!/usr/bin/env bash
# How long the programs take to reach their first useful moment, and what the
# idle main window costs in memory:
#   - the CLI: `--version` (process start-up alone) and encrypting a 1-byte
#     file with a password (start-up plus the format's Argon2id);
#   - the GUI on a private Xvfb display: from exec until the main window is
#     mapped and viewable (polled with xwininfo, a few milliseconds of
#     resolution), then its resident and proportional memory after three
#     seconds of idling on the main screen.
# Each figure is the median of RUNS (default 5) after one warm-up run, with a
# profile that has seen the introduction, in English.
#
#   bench/startup.sh [RUNS]
# Environment: QUILLORA_CLI (default build-release/quillora-cli), QUILLORA_GUI
# (default build-release/quillora, else build/quillora).
# Needs xvfb and x11-utils (scripts/deps.sh --bench). Run it on a quiet machine.
set -euo pipefail
runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=measure.sh
source "$root/bench/measure.sh"
cli=$(realpath "${QUILLORA_CLI:-$root/build-release/quillora-cli}")
gui=${QUILLORA_GUI:-}
if [ -z "$gui" ]; then
  gui=$root/build-release/quillora
  [ -x "$gui" ] || gui=$root/build/quillora
fi
for tool in Xvfb xwininfo /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh --bench)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "quillora-cli not found at $cli" >&2; exit 1; }
[ -x "$gui" ] || { echo "quillora not found at $gui" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillora-bench-startup.XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p home/run home/.config/Quillora out
chmod 700 home/run
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" XDG_CONFIG_HOME="$work/home/.config"
unset DBUS_SESSION_BUS_ADDRESS
printf '[General]\nonboarding_hide=true\nselected_language=en\n' > home/.config/Quillora/preferences.conf
printf 'Bench&Passw0rd1\n' > pw
printf 'x' > one

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The CLI.
time_median "$cli" --version
cli_version=$measured_wall cli_version_rss=$measured_rss
"$cli" simple encrypt one --out-dir out --password-file pw >/dev/null  # warm-up
rm -f out/*
walls=() rss=0
for _ in $(seq "$runs"); do
  time_once "$cli" simple encrypt one --out-dir out --password-file pw
  walls+=("$measured_wall"); [ "$measured_rss" -gt "$rss" ] && rss=$measured_rss
  rm -f out/*
done
cli_one=$(printf '%s\n' "${walls[@]}" | median) cli_one_rss=$rss

# The GUI, on a display of its own.
exec 3> display.txt
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 500); do [ -s display.txt ] && break; sleep 0.01; done
[ -s display.txt ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat display.txt)" QT_QPA_PLATFORM=xcb

gui_once() { # sets gui_ms, gui_rss_kib, gui_pss_kib
  local start pid now
  start=$(date +%s%N)
  "$gui" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -name Quillora 2>/dev/null | grep -q IsViewable; do
    kill -0 "$pid" 2>/dev/null || { echo "quillora ended before its window showed" >&2; exit 1; }
  done
  now=$(date +%s%N)
  gui_ms=$(( (now - start) / 1000000 ))
  sleep 3
  gui_rss_kib=$(awk '/^Rss:/ {print $2}' "/proc/$pid/smaps_rollup")
  gui_pss_kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}
gui_once  # warm-up: the first start also makes the profile's folders
ms=() rss=() pss=()
for _ in $(seq "$runs"); do
  gui_once
  ms+=("$gui_ms") rss+=("$gui_rss_kib") pss+=("$gui_pss_kib")
done

printf '%-44s %10s %14s\n' measurement median "memory MiB"
printf '%-44s %9.3fs %14s\n' "quillora-cli --version" "$cli_version" "$((cli_version_rss / 1024)) peak"
printf '%-44s %9.3fs %14s\n' "quillora-cli simple encrypt, 1 byte" "$cli_one" "$((cli_one_rss / 1024)) peak"
printf '%-44s %9.3fs %14s\n' "quillora: main window on screen (Xvfb)" \
  "$(printf '%s\n' "${ms[@]}" | median | awk '{print $1 / 1000}')" ""
printf '%-44s %10s %14s\n' "quillora: idle main screen, resident" "" \
  "$(( $(printf '%s\n' "${rss[@]}" | median) / 1024 ))"
printf '%-44s %10s %14s\n' "quillora: idle main screen, proportional" "" \
  "$(( $(printf '%s\n' "${pss[@]}" | median) / 1024 ))"

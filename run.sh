#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillora.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh build
[ -x scripts/install-desktop.sh ] && scripts/install-desktop.sh "$PWD/build/quillora" || true
exec build/quillora "$@"

#!/usr/bin/env bash
# Checks a built quillora .deb with dpkg-deb alone (no install needed):
# its control fields and that it holds everything a user expects.
# scripts/check-deb.sh dist/quillora_VERSION_ARCH.deb
set -euo pipefail
deb=${1:?path of the .deb}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Quillora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fail=0
problem() { echo "check-deb: $*" >&2; fail=1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillora ] || problem "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || problem "Version $(field Version), CMake says $version"
[ "$(field Architecture)" = "$(dpkg-architecture -qDEB_HOST_ARCH)" ] || problem "Architecture $(field Architecture)"
depends=$(field Depends)
# Libraries the programs link, found by dpkg-shlibdeps rather than listed by hand.
for lib in libqt6core6 libqt6widgets6 libssl3 libargon2-1 libarchive13 libsecret-1-0 libc6 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || problem "Depends lacks $lib: $depends"
done
dpkg-deb -I "$deb" >/dev/null || problem "dpkg-deb -I failed"

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/quillora ./usr/bin/quillora-cli \
  ./usr/share/applications/quillora.desktop \
  ./usr/share/mime/packages/quillora.xml \
  ./usr/share/icons/hicolor/scalable/apps/quillora.svg \
  ./usr/share/man/man1/quillora.1.gz ./usr/share/man/man1/quillora-cli.1.gz \
  ./usr/share/bash-completion/completions/quillora-cli \
  ./usr/share/doc/quillora/copyright ./usr/share/doc/quillora/changelog.gz \
  ./usr/share/doc/quillora/README.md.gz; do
  grep -qx -- "$path" <<<"$listing" || problem "missing $path"
done
grep -q '^./usr/share/doc/quillora/formats.md' <<<"$listing" || problem "missing formats.md"
# Nothing of the build or the tests travels along.
if grep -E '/(tst_|quillora-crosscheck-tool|CMakeFiles)' <<<"$listing"; then problem "test or build files inside"; fi

# The programs inside run: the tool answers for its version.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
[ "$("$tmp/usr/bin/quillora-cli" --version)" = "quillora-cli $version" ] || problem "quillora-cli --version"
grep -qx 'Exec=quillora %f' "$tmp/usr/share/applications/quillora.desktop" || problem "desktop entry Exec"
# Every library the programs need comes from a package that Depends names,
# so a library linked later (or dropped by --as-needed) is checked too.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for needed in $(objdump -p "$tmp/usr/bin/quillora" "$tmp/usr/bin/quillora-cli" | awk '/NEEDED/ {print $2}' | sort -u); do
  owner=$(dpkg -S "*/$multiarch/$needed" 2>/dev/null | head -n1 | cut -d: -f1)
  [ -n "$owner" ] || { problem "no installed package provides $needed"; continue; }
  grep -q "\b$owner\b" <<<"$depends" || problem "Depends lacks $owner (for $needed): $depends"
done
exit $fail

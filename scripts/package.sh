#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tracked files and puts
# it in dist/: scripts/package.sh [--no-lintian]
# Offline: everything comes from Debian packages already installed
# (scripts/deps.sh --package installs the build tools).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Quillora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
changelog=$(sed -n '1s/^quillora (\([^)]*\)).*/\1/p' "$root/debian/changelog")
if [ "$version" != "$changelog" ]; then
  echo "package.sh: CMakeLists.txt says $version but debian/changelog says $changelog" >&2
  exit 1
fi

# dpkg-buildpackage writes beside the source folder, so the copy gets a
# parent of its own under build-deb/; the same path every time lets ccache hit.
stage="$root/build-deb"
src="$stage/quillora-$version"
rm -rf "$src" "$stage"/quillora_* "$stage"/quillora-dbgsym_*
mkdir -p "$src"
git -C "$root" ls-files -z --cached --others --exclude-standard \
  | (cd "$root" && xargs -0 tar --no-recursion -cf - --) | tar -xf - -C "$src"
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)")

mkdir -p "$root/dist"
rm -f "$root"/dist/quillora_* "$root"/dist/quillora-dbgsym_*
mv "$stage"/quillora_"$version"_* "$stage"/quillora-dbgsym_"$version"_* "$root/dist/" 2>/dev/null || true
deb="$root/dist/quillora_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$deb" ] || { echo "package.sh: no $deb" >&2; exit 1; }
rm -rf "$src"

"$root/scripts/check-deb.sh" "$deb"
if [ "${1:-}" != "--no-lintian" ]; then
  lintian --fail-on error "$deb"
fi
echo "$deb"

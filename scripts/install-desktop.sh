#!/usr/bin/env bash
# Installs the desktop entry, the file types and the icon into the user's
# data folders so the desktop opens Quillora's files with the given binary.
# Usage: scripts/install-desktop.sh /path/to/quillora
set -euo pipefail
binary=$(realpath "${1:?path of the quillora binary}")
root=$(cd "$(dirname "$0")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/mime/packages" "$data/icons/hicolor/scalable/apps"

# A desktop entry quotes its Exec argument and escapes ", `, $ and \ inside.
quoted=$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g')
quoted=$(printf '%s' "\"$quoted\"" | sed -e 's/\\/\\\\/g')
tmp=$(mktemp "$data/applications/.quillora.XXXXXX")
while IFS= read -r line; do
  if [ "$line" = "Exec=@EXEC@ %f" ]; then
    printf 'Exec=%s %%f\n' "$quoted"
  else
    printf '%s\n' "$line"
  fi
done < "$root/assets/desktop/quillora.desktop" > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$data/applications/quillora.desktop"

install -m 0644 "$root/assets/desktop/quillora-mime.xml" "$data/mime/packages/quillora.xml"
install -m 0644 "$root/assets/desktop/quillora.svg" "$data/icons/hicolor/scalable/apps/quillora.svg"

command -v update-mime-database >/dev/null && update-mime-database "$data/mime" >/dev/null 2>&1 || true
command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" || true
exit 0

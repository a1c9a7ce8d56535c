#!/usr/bin/env bash
# Installs a built .deb with apt into a throwaway copy-on-write view of this
# machine (an overlay over /, in a private mount namespace) and tries what a
# user would: the programs, the man pages, the completion, the menu entry.
# The machine itself is not changed. Needs root and overlayfs; no network.
# scripts/try-install.sh dist/quillora_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "${1:?path of the .deb}")
[ "$(id -u)" -eq 0 ] || { echo "try-install.sh: needs root" >&2; exit 1; }
base=$(mktemp -d /var/tmp/quillora-try.XXXXXX)
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/upper" "$base/work" "$base/root"

unshare --mount --propagation private bash -euo pipefail -c '
  base=$1 deb=$2
  mount -t overlay overlay -o lowerdir=/,upperdir=$base/upper,workdir=$base/work $base/root
  for d in proc sys dev dev/pts; do mount --rbind /$d $base/root/$d; done
  mount -t tmpfs tmpfs $base/root/tmp
  cp "$deb" $base/root/tmp/
  chroot $base/root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash -euo pipefail -c "
    dpkg -s quillora >/dev/null 2>&1 && { echo already installed; exit 1; }
    apt-get install -y /tmp/$(basename "$deb") 2>&1 | tail -n 3
    echo --- installed files; dpkg -L quillora | while read -r f; do [ -d \"\$f\" ] || echo \"\$f\"; done | sort
    echo --- version; quillora-cli --version
    echo --- man; man -w quillora-cli quillora
    echo --- completion
    bash --norc -ic \"source /usr/share/bash-completion/bash_completion; _completion_loader quillora-cli; complete -p quillora-cli\" 2>/dev/null
    echo --- menu entry; desktop-file-validate /usr/share/applications/quillora.desktop && echo valid
    echo --- file types; ls /usr/share/mime/application/ | grep quillora
    echo --- removal; apt-get remove -y quillora 2>&1 | tail -n 1
  "
' bash "$base" "$deb"

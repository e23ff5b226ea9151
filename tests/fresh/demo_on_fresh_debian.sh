#!/usr/bin/env bash
# Runs the README's main job, `bash scripts/demo.sh`, from a clean clone on a
# fresh Debian 12 system that has none of the project's packages: a minimal
# root made with debootstrap, entered with chroot. A missing install step
# fails here even when the machine running CI has every package already.
#   bash tests/fresh/demo_on_fresh_debian.sh
# Needs root (debootstrap, chroot, mounts). Exit 77 (skipped) without root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a fresh root needs root (debootstrap and chroot)" >&2
  exit 77
fi
source "$top/scripts/packages.sh"
vx_install_packages debootstrap git

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fresh.XXXXXX")
root=$work/root
mirror=${VXBAK_DEBIAN_MIRROR:-http://deb.debian.org/debian}

cleanup() {
  mountpoint -q "$root/proc" 2>/dev/null && umount "$root/proc"
  # Never delete through a mount that is still there.
  if mountpoint -q "$root/proc" 2>/dev/null; then
    echo "left $work in place: $root/proc is still mounted" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

echo "== Fresh Debian root in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

# The committed tree only, as a new user's clone has it.
git clone -q "$top" "$root/home/vxbak"

echo "== bash scripts/demo.sh on the fresh root"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
  bash -c 'cd /home/vxbak && bash scripts/demo.sh'
echo "== The main job ran on a fresh Debian root"

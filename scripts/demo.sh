#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds,
# and runs one real cycle of the vxbak program on the EICAR test file (a
# harmless file that anti-malware products detect), which it writes itself:
# backup, list, show, check, restore elsewhere, remove. Everything happens in
# a new temporary folder that the script names; the machine's own quarantine
# is not touched.
#   bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh linux

program=$PWD/build/linux/bin/vxbak
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-demo.XXXXXX")
data=$work/data
sample=$work/samples/eicar.com
restored=$work/restored
mkdir -p "$(dirname "$sample")"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$sample"

echo
echo "== Working folder: $work"
echo "   quarantine: $data/VradQuarantine"
echo "   sample:     $sample"

step() {
  echo
  echo "\$ vxbak --data-dir $data $*"
  "$program" --data-dir "$data" "$@"
}

echo
echo "\$ vxbak --data-dir $data backup $sample --threat EICAR-Test-File --level 1"
line=$("$program" --data-dir "$data" backup "$sample" --threat EICAR-Test-File --level 1)
echo "$line"
id=${line%%$'\t'*}

step list
step show "$id"
step check
step restore "$id" --to "$restored"
cmp "$sample" "$restored/eicar.com"
echo "(the restored file is identical to the sample)"
step remove "$id"
step list

echo
echo "== Done. The working folder stays for a look: rm -rf $work"

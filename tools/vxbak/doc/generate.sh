#!/usr/bin/env bash
# Writes the files installed beside the program, from the program itself:
#   generate.sh PROGRAM OUTDIR [HELP2MAN]
# OUTDIR/vxbak.bash and OUTDIR/_vxbak (the completion scripts of bash and zsh)
# and, when HELP2MAN is given, OUTDIR/vxbak.1: the man page, made by help2man
# from 'vxbak --help' with every command's own help as its COMMANDS section.
set -euo pipefail
program=$1
out=$2
help2man=${3:-}
mkdir -p "$out"

"$program" completion bash >"$out/vxbak.bash.tmp"
mv "$out/vxbak.bash.tmp" "$out/vxbak.bash"
"$program" completion zsh >"$out/_vxbak.tmp"
mv "$out/_vxbak.tmp" "$out/_vxbak"
[ -n "$help2man" ] || exit 0

# The commands a help text lists under "Subcommands:".
subcommands() {
  "$program" "$@" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1; next} on && !/^  / {on = 0}'
}

# Help text as roff lines kept as they are: backslashes escaped, and no line
# taken for a request.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

include="$out/vxbak.h2m"
{
  echo "[COMMANDS]"
  for command in $(subcommands); do
    echo ".SS \"vxbak $command\""
    echo ".nf"
    "$program" "$command" --help | roff
    echo ".fi"
    for sub in $(subcommands "$command"); do
      echo ".SS \"vxbak $command $sub\""
      echo ".nf"
      "$program" "$command" "$sub" --help | roff
      echo ".fi"
    done
  done
  echo "[FILES]"
  echo "The quarantine is the folder VradQuarantine in the common application-data folder (on Linux"
  echo "/var/lib for root, ~/.local/share for other users, or the folder given with --data-dir)."
} >"$include"

"$help2man" --no-info --no-discard-stderr --section=1 \
  --name="keep suspicious files in a quarantine and restore them" \
  --include="$include" --output="$out/vxbak.1.tmp" "$program"
mv "$out/vxbak.1.tmp" "$out/vxbak.1"

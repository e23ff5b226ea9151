# Sourced by the install scripts: installs Debian packages that are missing.
#   vx_install_packages [--update] PACKAGE...
# One dpkg query; apt-get runs only when something is missing (or --update
# asks for a refreshed package list, after a new architecture or source);
# fails when a package is still missing afterwards. A name may carry its
# architecture, as in wine32:i386.

vx_missing_packages() {
  local installed p
  installed=$(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "$@" 2>/dev/null |
    awk '$3 == "installed" {print $1; print $1 ":" $2}' || true)
  for p in "$@"; do
    grep -qxF "$p" <<<"$installed" || echo "$p"
  done
}

vx_install_packages() {
  local update=0
  if [ "${1:-}" = --update ]; then
    update=1
    shift
  fi
  local missing
  mapfile -t missing < <(vx_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && [ "$update" = 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold the package lock (two scripts run side by side): wait for it.
  local lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update
  [ ${#missing[@]} -eq 0 ] && return 0
  $sudo apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
  mapfile -t missing < <(vx_missing_packages "$@")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "still not installed: ${missing[*]}" >&2
    return 1
  fi
}

# Sourced by the scripts that run Windows programs: a private 32-bit Wine
# prefix beside the dependency cache, quiet, without the .NET and browser
# engine installers (nothing here needs them and they would try to download).
#   VXBAK_WINEPREFIX   the prefix (default: wineprefix in the dependency cache)
export WINEPREFIX=${VXBAK_WINEPREFIX:-${VXBAK_DEPS_CACHE:-$HOME/.cache/vxbak-mingw-deps}/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix on first use, starts a wineserver that stays up between
# programs (each test run would otherwise pay for starting one and for the
# prefix's services) and warms it up with one run.
vx_wine_ready() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 8
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "-- creating Wine prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
  ) 8>"$WINEPREFIX.lock"
  # A second persistent server for the same prefix exits at once.
  wineserver --persistent >/dev/null 2>&1 || true
  wine cmd /c exit >/dev/null 2>&1
}

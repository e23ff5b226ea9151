#!/usr/bin/env bash
# Builds the libraries the Windows build needs and Debian does not ship for
# MinGW, from Debian's own source packages, into a cache folder outside the
# work tree:
#   minizip     contrib/minizip of the zlib source package (static library)
#   SQLite      the amalgamation made from the sqlite3 source package (static)
#   libcrypto   the openssl source package, Configure mingw no-shared no-asm
#   libdeflate  the libdeflate source package (static library)
#   libcurl     the curl source package with its CMake build: HTTP and HTTPS
#               only, TLS by the system (Schannel), static library
#   cpp-httplib the cpp-httplib source package's single header httplib.h,
#               used header-only (the console's HTTP server)
#   GoogleTest  the googletest source in /usr/src/googletest
# zlib itself comes from libz-mingw-w64-dev. Each library is built once per
# source version and recipe; later runs reuse the cache.
#   VXBAK_DEPS_CACHE   cache folder (default ~/.cache/vxbak-mingw-deps)
#
# Builds that use the cache may run while it is brought up to date: they
# read $cache/prefix, a link to one complete build. An update copies that
# build into a new folder, builds what is missing there and then turns the
# link to it in one rename, so a reader sees the old set or the new one,
# never a half-built one. The previous build is kept for builds that are
# still reading it; older ones are removed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VXBAK_DEPS_CACHE:-$HOME/.cache/vxbak-mingw-deps}
live=$cache/prefix
triple=i686-w64-mingw32
jobs=$(nproc)
# Bump when a recipe below changes, so caches built by the old one are redone.
recipe=1

# libcurl as the fleet commands use it: HTTP and HTTPS, TLS and the signing
# digests by the system (Schannel, the Windows crypto API), nothing that would
# need another library. Its key holds these options, so changing one rebuilds
# libcurl alone.
curl_options=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF
)

export CC_MINGW=$triple-gcc-posix
mkdir -p "$cache/work" "$cache/builds"

# One update at a time per cache, even when several work trees share it.
exec 9>"$cache/lock"
flock 9

# What the live build holds: its stamps travel with it. (A cache from before
# the link kept its stamps beside a plain prefix folder.)
if [ -L "$live" ]; then
  live_stamps=$live/stamps
else
  live_stamps=$cache/stamps
fi
# Until something must be built, the components are checked against the live
# stamps; the first one to build makes the new folder (start_update).
prefix=""
stamps=$live_stamps

# The source versions the package lists offer, newest first.
source_versions() {
  apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u |
    while read -r v; do echo "$v"; done | sort_versions_desc
}

sort_versions_desc() {
  local versions=() v i j
  while read -r v; do versions+=("$v"); done
  # Insertion sort with dpkg's own comparison (epochs, tildes).
  for ((i = 1; i < ${#versions[@]}; i++)); do
    v=${versions[i]}
    for ((j = i - 1; j >= 0; j--)); do
      dpkg --compare-versions "${versions[j]}" lt "$v" || break
      versions[j + 1]=${versions[j]}
    done
    versions[j + 1]=$v
  done
  printf '%s\n' "${versions[@]}"
}

# The newest version the lists offer and the recipe: the cache is redone when
# either changes.
source_key() { echo "$1 newest $(source_versions "$1" | head -n1) recipe $recipe"; }

# Succeeds when the component must be (re)built for the given key. A stamp
# holds the key and, on its second line, what the build was made from.
needs_build() {
  local stamp=$stamps/$1
  if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$2" ]; then
    echo "-- $1: cached ($(sed -n 2p "$stamp"))"
    return 1
  fi
  echo "-- $1: building ($2)"
  start_update
  return 0
}

mark_built() { printf '%s\n%s\n' "$2" "$3" >"$stamps/$1"; }

# The new build folder, a copy of the live one and its stamps, which the
# builds below then change.
start_update() {
  [ -n "$prefix" ] && return 0
  prefix=$cache/builds/prefix-$(date +%Y%m%d%H%M%S)-$$
  mkdir -p "$prefix/include" "$prefix/lib" "$prefix/stamps"
  if [ -d "$live" ]; then
    cp -a "$live/." "$prefix/"
    if [ ! -L "$live" ] && [ -d "$cache/stamps" ]; then cp -a "$cache/stamps/." "$prefix/stamps/"; fi
  fi
  stamps=$prefix/stamps
}

# Turns the live link to the new build in one rename. A plain prefix folder
# of an older cache is swapped with the link atomically (renameat2's
# RENAME_EXCHANGE) and then put aside.
finish_update() {
  [ -n "$prefix" ] || return 0
  local next=$cache/prefix.next before
  before=$(basename "$(readlink "$live" || true)")
  rm -f "$next"
  # Relative, so that the cache can be moved or copied whole.
  ln -s "builds/$(basename "$prefix")" "$next"
  if [ -L "$live" ] || [ ! -e "$live" ]; then
    mv -T "$next" "$live"
  else
    python3 - "$next" "$live" <<'PYTHON'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, sys.argv[1].encode(), AT_FDCWD, sys.argv[2].encode(), RENAME_EXCHANGE) != 0:
    sys.exit("cannot swap %s with %s: %s" % (sys.argv[1], sys.argv[2], os.strerror(ctypes.get_errno())))
PYTHON
    before=prefix-before-link
    mv "$next" "$cache/builds/$before"
  fi
  # Work trees whose script predates the link read the stamps beside it.
  mkdir -p "$cache/stamps"
  cp -a "$prefix/stamps/." "$cache/stamps/"
  # Keep the new build and the one before it.
  local old
  for old in "$cache/builds"/prefix-*; do
    [ "$old" = "$prefix" ] || [ "$(basename "$old")" = "$before" ] || rm -rf "$old"
  done
  echo "-- $live now links to $prefix"
}

# Fetches and unpacks a source package into a fresh folder; prints its tree.
# The newest version comes first; when a mirror lacks its files (security
# updates' sources sometimes lag), the next older one is taken.
fetch_source() {
  local dir=$cache/work/$1 version
  for version in $(source_versions "$1"); do
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$1=$version" >/dev/null 2>"$dir/fetch.log"); then
      echo "-- $1: source $version" >&2
      echo "$1 $version" >"$cache/work/$1.version"
      find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
      return 0
    fi
    echo "-- $1: source $version not available, trying an older one" >&2
  done
  cat "$dir/fetch.log" >&2
  return 1
}

build_minizip() {
  local key
  key=$(source_key zlib)
  needs_build minizip "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source zlib)
  local out=$cache/work/minizip-build
  rm -rf "$out" && mkdir -p "$out"
  for f in ioapi unzip zip; do
    "$CC_MINGW" -O2 -c "$src/contrib/minizip/$f.c" -o "$out/$f.o"
  done
  rm -f "$prefix/lib/libminizip.a"
  $triple-ar rcs "$prefix/lib/libminizip.a" "$out"/*.o
  mkdir -p "$prefix/include/minizip"
  cp "$src/contrib/minizip/"{ioapi,unzip,zip,crypt}.h "$prefix/include/minizip/"
  rm -rf "$cache/work/zlib" "$out"
  mark_built minizip "$key" "$(cat "$cache/work/zlib.version")"
  rm -f "$cache/work/zlib.version"
  echo "-- minizip: $((SECONDS - start)) s"
}

build_sqlite() {
  local key
  key=$(source_key sqlite3)
  needs_build sqlite "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source sqlite3)
  # The amalgamation is generated by host tools (tclsh among them).
  local gen=$cache/work/sqlite-gen
  rm -rf "$gen" && mkdir -p "$gen"
  (cd "$gen" && "$src/configure" --disable-tcl >configure.log 2>&1 && make -j"$jobs" sqlite3.c >make.log 2>&1) || {
    tail -n 30 "$gen"/*.log >&2
    return 1
  }
  "$CC_MINGW" -O2 -DSQLITE_THREADSAFE=1 -c "$gen/sqlite3.c" -o "$gen/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  $triple-ar rcs "$prefix/lib/libsqlite3.a" "$gen/sqlite3.o"
  cp "$gen/sqlite3.h" "$gen/sqlite3ext.h" "$prefix/include/"
  rm -rf "$cache/work/sqlite3" "$gen"
  mark_built sqlite "$key" "$(cat "$cache/work/sqlite3.version")"
  rm -f "$cache/work/sqlite3.version"
  echo "-- sqlite: $((SECONDS - start)) s"
}

build_libcrypto() {
  local key
  key=$(source_key openssl)
  needs_build libcrypto "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source openssl)
  # Only libcrypto is built: no libssl, programs, tests or documentation.
  (cd "$src" &&
    CC=$CC_MINGW AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
      perl Configure mingw no-shared no-asm no-tests --prefix="$prefix" --libdir=lib >configure.log 2>&1 &&
    make -j"$jobs" build_generated >make.log 2>&1 &&
    make -j"$jobs" libcrypto.a >>make.log 2>&1) || {
    tail -n 40 "$src"/configure.log "$src"/make.log >&2 2>/dev/null
    return 1
  }
  cp "$src/libcrypto.a" "$prefix/lib/"
  rm -rf "$prefix/include/openssl"
  cp -r "$src/include/openssl" "$prefix/include/"
  rm -rf "$cache/work/openssl"
  mark_built libcrypto "$key" "$(cat "$cache/work/openssl.version")"
  rm -f "$cache/work/openssl.version"
  echo "-- libcrypto: $((SECONDS - start)) s"
}

build_libdeflate() {
  local key
  key=$(source_key libdeflate)
  needs_build libdeflate "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source libdeflate)
  # The library's own Makefile, static library only (named as for MSVC when
  # the compiler targets MinGW).
  (cd "$src" && make -j"$jobs" CC="$CC_MINGW" AR=$triple-ar libdeflatestatic.lib >make.log 2>&1) || {
    tail -n 30 "$src/make.log" >&2
    return 1
  }
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$src/libdeflate.h" "$prefix/include/"
  rm -rf "$cache/work/libdeflate"
  mark_built libdeflate "$key" "$(cat "$cache/work/libdeflate.version")"
  rm -f "$cache/work/libdeflate.version"
  echo "-- libdeflate: $((SECONDS - start)) s"
}

build_libcurl() {
  local key
  key="$(source_key curl) $(sha1sum "$repo/cmake/mingw-i686.cmake" | cut -c1-12)"
  key="$key $(printf '%s\n' "${curl_options[@]}" | sha1sum | cut -c1-12)"
  needs_build libcurl "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source curl)
  # curl's CMake build: the packaging patches adapt only its autotools files.
  local out=$cache/work/curl-build stage=$cache/work/curl-stage
  rm -rf "$out" "$stage"
  (cmake -S "$src" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "${curl_options[@]}" >"$cache/work/curl-configure.log" 2>&1 &&
    cmake --build "$out" --parallel "$jobs" >"$cache/work/curl-make.log" 2>&1 &&
    cmake --install "$out" >/dev/null) || {
    tail -n 40 "$cache/work/curl-configure.log" "$cache/work/curl-make.log" >&2 2>/dev/null
    return 1
  }
  # The library and its headers only (not its CMake package or curl-config).
  cp "$stage/lib/libcurl.a" "$prefix/lib/"
  rm -rf "$prefix/include/curl"
  cp -r "$stage/include/curl" "$prefix/include/"
  rm -rf "$cache/work/curl" "$out" "$stage" "$cache/work"/curl-*.log
  mark_built libcurl "$key" "$(cat "$cache/work/curl.version")"
  rm -f "$cache/work/curl.version"
  echo "-- libcurl: $((SECONDS - start)) s"
}

# cpp-httplib is one header; Debian's binary package splits it into a header
# and a shared library, which a MinGW build has no use for. The source
# package's own header (with Debian's patches applied by apt-get source) is
# taken whole and used header-only.
build_httplib() {
  local key
  key=$(source_key cpp-httplib)
  needs_build httplib "$key" || return 0
  local start=$SECONDS src
  src=$(fetch_source cpp-httplib)
  cp "$src/httplib.h" "$prefix/include/"
  rm -rf "$cache/work/cpp-httplib"
  mark_built httplib "$key" "$(cat "$cache/work/cpp-httplib.version")"
  rm -f "$cache/work/cpp-httplib.version"
  echo "-- httplib: $((SECONDS - start)) s"
}

build_googletest() {
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)
  local key="googletest $version recipe $recipe $(sha1sum "$repo/cmake/mingw-i686.cmake" | cut -c1-12)"
  needs_build googletest "$key" || return 0
  local start=$SECONDS
  local out=$cache/work/googletest-build
  rm -rf "$out"
  cmake -S /usr/src/googletest -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    >"$cache/work/googletest-configure.log" 2>&1 || {
    cat "$cache/work/googletest-configure.log" >&2
    return 1
  }
  cmake --build "$out" --parallel "$jobs" >/dev/null
  cmake --install "$out" >/dev/null
  rm -rf "$out" "$cache/work/googletest-configure.log"
  mark_built googletest "$key" "googletest $version"
  echo "-- googletest: $((SECONDS - start)) s"
}

total=$SECONDS
build_minizip
build_sqlite
build_libcrypto
build_libdeflate
build_libcurl
build_httplib
build_googletest
finish_update
echo "-- Windows dependencies ready in $live ($((SECONDS - total)) s)"

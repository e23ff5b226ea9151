#!/usr/bin/env bash
# vxbak.dll exports the factory (and, outside Windows, the documented host
# helpers), nothing else; vxdb.dll exports only its entry point. On Windows the
# binaries must also need nothing beside them but the system's DLLs and each
# other.
#   tests/check_exports.sh BIN_FOLDER [windows]
set -euo pipefail
bin=$1
system=${2:-linux}

if [ "$system" = windows ]; then
  objdump=i686-w64-mingw32-objdump
  # The export name table lists one "[ n] Name" line per export.
  exports() {
    "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/{t=1; next} t && /^\t\[/{print $3; next} t{t=0}' |
      sort | tr '\n' ' ' | sed 's/ $//'
  }
  expected_vxbak="QVBakCreateObject"
else
  exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//'; }
  expected_vxbak="CloseHandle CreateFileW GetFileSize GetLastError QVBakCreateObject ReadFile SetFilePointer SysAllocString SysAllocStringLen SysFreeString SysStringLen WriteFile"
fi

actual=$(exports "$bin/vxbak.dll")
if [ "$actual" != "$expected_vxbak" ]; then
  echo "vxbak.dll exports: $actual"; echo "expected:          $expected_vxbak"; exit 1
fi
actual=$(exports "$bin/vxdb.dll")
[ "$actual" = "QVDbCreateObject" ] || { echo "vxdb.dll exports: $actual"; exit 1; }

if [ "$system" = windows ]; then
  # DLLs that every Windows installation has; anything else (a C++ runtime,
  # a thread library, zlib) would have to be shipped beside the binaries.
  system_dlls=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll mpr.dll msvcrt.dll ntdll.dll ole32.dll
    oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll userenv.dll ws2_32.dll vxbak.dll vxdb.dll "
  for file in "$bin"/*.dll "$bin"/*.exe; do
    [ -f "$file" ] || continue
    for dll in $("$objdump" -p "$file" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
      case "$system_dlls" in
        *[[:space:]]"$dll"[[:space:]]*) ;;
        *) echo "$(basename "$file") needs $dll, which is not a system DLL"; exit 1 ;;
      esac
    done
  done
fi
echo "exports: ok"

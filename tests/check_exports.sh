#!/usr/bin/env bash
# vxbak.dll exports the factory and the documented host helpers, nothing else;
# vxdb.dll exports only its entry point.
set -euo pipefail
bin=$1
expected_vxbak="CloseHandle CreateFileW GetFileSize GetLastError QVBakCreateObject ReadFile SetFilePointer SysAllocString SysAllocStringLen SysFreeString SysStringLen WriteFile"
actual=$(nm -D --defined-only "$bin/vxbak.dll" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected_vxbak" ]; then
  echo "vxbak.dll exports: $actual"; echo "expected:          $expected_vxbak"; exit 1
fi
if [ -f "$bin/vxdb.dll" ]; then
  actual=$(nm -D --defined-only "$bin/vxdb.dll" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$actual" = "QVDbCreateObject" ] || { echo "vxdb.dll exports: $actual"; exit 1; }
fi
echo "exports: ok"

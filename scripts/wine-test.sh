#!/usr/bin/env bash
# Builds formula.dll and the Windows test programs with mingw-w64 (build/mingw)
# and runs them under Wine, in a fresh prefix that is removed afterwards:
#   - regsvr32 registers the DLL, and reg query reads back its keys;
#   - a VBScript suite drives the engine through cscript;
#   - a C++ client creates engines by ProgID and calls them by DISPID;
#   - a C++ client reads the type library through the registry and through
#     an engine, and compares it with the dispatch table;
#   - regsvr32 /u removes every key; regsvr32 /n /i:user registers for the
#     user alone, a script creates an engine with no machine-wide key, and
#     /u /n /i:user removes the user's keys;
#   - the platform layer's VariantChangeType is compared, value by value,
#     with Wine's oleaut32.
# Every step runs even when an earlier one failed; the exit code is 1 when any
# failed. No Wine process outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

echo "== mingw-w64 build of formula.dll and the Windows test programs"
cmake -S "$root" -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DFORMULA_WERROR=ON >/dev/null
cmake --build build/mingw -j "$jobs" --target formula dispatch_client typelib_client coercion_diff
# The native half of the coercion comparison.
cmake -S "$root" -B build/wine-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DFORMULA_WERROR=ON >/dev/null
cmake --build build/wine-host -j "$jobs" --target coercion_diff

. scripts/wine-prefix.sh
dir="$WINEPREFIX/drive_c/formula"
mkdir -p "$dir"
cp build/mingw/server/formula.dll build/mingw/tests/wine/dispatch_client.exe \
  build/mingw/tests/wine/typelib_client.exe build/mingw/tests/wine/coercion_diff.exe \
  tests/wine/suite.vbs tests/wine/create.vbs tests/wine/positions.vbs "$dir/"

echo "== regsvr32"
"$wine" regsvr32 /s 'C:\formula\formula.dll' || fail "regsvr32 exited with $?"

clsid='{147CA07F-3B20-429C-A351-BA994EDA8F6A}'
expect_default 'HKCR\Formula.Engine' 'Formula.Engine'
expect_default 'HKCR\Formula.Engine\CLSID' "$clsid"
expect_default "HKCR\\CLSID\\$clsid" 'Formula.Engine'
expect_default "HKCR\\CLSID\\$clsid\\ProgID" 'Formula.Engine'
expect_default "HKCR\\CLSID\\$clsid\\InProcServer32" 'C:\formula\formula.dll'
libid='{5D379D44-87CB-410A-A0B6-A7949FFB5530}'
iid='{1705BEEC-1DCA-4A6B-A949-272B8340FAC5}'
version=$(sed -n 's/^project(FormulaEngine VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
expect_default "HKCR\\CLSID\\$clsid\\TypeLib" "$libid"
expect_default "HKCR\\CLSID\\$clsid\\Version" "$version"
expect_default "HKCR\\TypeLib\\$libid\\$version\\0\\win64" 'C:\formula\formula.dll'
expect_default "HKCR\\Interface\\$iid\\TypeLib" "$libid"
# Every key that registration writes, below a root.
server_keys() {  # server_keys <root>
  echo "$1\\Formula.Engine" "$1\\CLSID\\$clsid" "$1\\TypeLib\\$libid" "$1\\Interface\\$iid"
}
# A suite counts as passed only by its own summary line: Wine's cscript exits
# with 0 after a script error too.
expect_summary() {  # expect_summary <name> <output file> <exit code>
  tr -d '\r' <"$2" | sed 's/^/    /'
  tail -n 1 "$2" | tr -d '\r' | grep -Eq '^[1-9][0-9]* passed, 0 failed$' && [ "$3" -eq 0 ] ||
    fail "$1: exit code $3, last line '$(tail -n 1 "$2" | tr -d '\r')'"
}

echo "== VBScript suite (cscript)"
status=0
"$wine" cscript //nologo 'C:\formula\suite.vbs' >"$work/suite.txt" 2>&1 || status=$?
expect_summary "suite.vbs" "$work/suite.txt" "$status"

echo "== VBScript: where errors lie"
status=0
"$wine" cscript //nologo 'C:\formula\positions.vbs' >"$work/positions.txt" 2>&1 || status=$?
expect_summary "positions.vbs" "$work/positions.txt" "$status"

echo "== C++ client"
status=0
"$wine" 'C:\formula\dispatch_client.exe' >"$work/client.txt" 2>&1 || status=$?
expect_summary "dispatch_client" "$work/client.txt" "$status"

echo "== C++ client binding early through the type library"
status=0
"$wine" 'C:\formula\typelib_client.exe' >"$work/typelib.txt" 2>&1 || status=$?
expect_summary "typelib_client" "$work/typelib.txt" "$status"

echo "== regsvr32 /u: no key is left"
"$wine" regsvr32 /u /s 'C:\formula\formula.dll' || fail "regsvr32 /u exited with $?"
expect_absent $(server_keys HKCR)
"$wine" regsvr32 /u /s 'C:\formula\formula.dll' || fail "regsvr32 /u with nothing registered exited with $?"

echo "== regsvr32 /n /i:user: one user's registration"
"$wine" regsvr32 /n /i:user /s 'C:\formula\formula.dll' || fail "regsvr32 /n /i:user exited with $?"
expect_present 'HKCU\Software\Classes\Formula.Engine' "HKCU\\Software\\Classes\\CLSID\\$clsid\\InProcServer32"
expect_absent "HKLM\\Software\\Classes\\CLSID\\$clsid" 'HKLM\Software\Classes\Formula.Engine'
# Windows merges the user's classes into HKEY_CLASSES_ROOT; Wine 8 does not,
# so there the script's CreateObject cannot find the class. It runs wherever
# the merged view shows the user's registration.
if "$wine" reg query 'HKCR\Formula.Engine' >/dev/null 2>&1; then
  status=0
  "$wine" cscript //nologo 'C:\formula\create.vbs' >"$work/create.txt" 2>&1 || status=$?
  expect_summary "create.vbs" "$work/create.txt" "$status"
else
  echo "    skipped CreateObject: this Wine does not merge HKCU\Software\Classes into HKEY_CLASSES_ROOT"
fi
"$wine" regsvr32 /u /n /i:user /s 'C:\formula\formula.dll' || fail "regsvr32 /u /n /i:user exited with $?"
expect_absent $(server_keys 'HKCU\Software\Classes')

echo "== VariantChangeType: platform layer against oleaut32"
status=0
"$wine" 'C:\formula\coercion_diff.exe' >"$work/windows.txt" 2>"$work/windows.err" || status=$?
[ "$status" -eq 0 ] || fail "coercion_diff.exe exited with $status: $(head -c 300 "$work/windows.err")"
build/wine-host/tests/platform/coercion_diff --against "$work/windows.txt" || fail "coercion_diff"

if [ "$failures" -ne 0 ]; then
  echo "== wine: $failures step(s) failed"
  exit 1
fi
echo "== wine: all passed"

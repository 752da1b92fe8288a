#!/usr/bin/env bash
# Builds the Windows installers (packaging/windows/build-msi.sh) for 64 and
# 32 bits, checks all four without running them (packaging/windows/check-msi.sh),
# and runs the 64-bit ones under Wine, in a fresh prefix that is removed
# afterwards:
#   - msiexec /i formula-engine-<version>-x64.msi /qn installs the files under
#     Program Files and registers the class: a VBScript CreateObject calculates,
#     and so does the installed formula.exe;
#   - the installer's keys are those of the server's own registration: after
#     regsvr32 /u (no key left) and regsvr32, reg query reads the same keys and
#     values;
#   - msiexec /x leaves no file and no key of the class, the ProgID, the type
#     library or the interface, and no product;
#   - a newer build installed over an older one replaces it: one product, one
#     registration, which works, and which msiexec /x removes entirely;
#   - the per-user package writes under HKEY_CURRENT_USER\Software\Classes and
#     nothing machine-wide, and msiexec /x removes it.
# The 32-bit packages are built and checked, not run: these machines run no
# 32-bit code. Every step runs even when an earlier one failed; the exit code
# is 1 when any failed. No Wine process outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
jobs=$(nproc)
version=$(sed -n 's/^project(FormulaEngine VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# A later version of the same build, to upgrade to.
newer=$(echo "$version" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')

echo "== formula.dll and formula.exe for 64 and 32 bits (mingw-w64), the registry rows' generator"
cmake -S "$checkout" -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/mingw-w64.cmake" -DFORMULA_WERROR=ON >/dev/null
cmake --build build/mingw -j "$jobs" --target formula formula_cli
cmake -S "$checkout" -B build/mingw32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/mingw-w64-i686.cmake" -DFORMULA_WERROR=ON -DFORMULA_BUILD_TESTS=OFF >/dev/null
cmake --build build/mingw32 -j "$jobs" --target formula formula_cli
cmake -S "$checkout" -B build/wine-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DFORMULA_WERROR=ON >/dev/null
cmake --build build/wine-host -j "$jobs" --target formula_registry_wix
generator=$checkout/build/wine-host/server/formula_registry_wix

. scripts/wine-prefix.sh

echo "== the installers"
out=$checkout/build/packages
upgrade=$checkout/build/packages-upgrade
rm -rf "$upgrade"
packaging/windows/build-msi.sh x64 build/mingw/server "$generator" "$out"
packaging/windows/build-msi.sh x86 build/mingw32/server "$generator" "$out"
packaging/windows/build-msi.sh x64 build/mingw/server "$generator" "$upgrade" "$newer" >/dev/null
for arch in x64 x86; do
  packaging/windows/check-msi.sh "$out/formula-engine-$version-$arch.msi" "$arch" machine "$version" "$generator" ||
    fail "check-msi.sh $arch machine"
  packaging/windows/check-msi.sh "$out/formula-engine-$version-$arch-user.msi" "$arch" user "$version" "$generator" ||
    fail "check-msi.sh $arch user"
done

packages="$WINEPREFIX/drive_c/packages"
mkdir -p "$packages"
cp "$out/formula-engine-$version-x64.msi" "$out/formula-engine-$version-x64-user.msi" tests/wine/create.vbs "$packages/"
cp "$upgrade/formula-engine-$newer-x64.msi" "$packages/"
machine_msi="C:\\packages\\formula-engine-$version-x64.msi"
user_msi="C:\\packages\\formula-engine-$version-x64-user.msi"
newer_msi="C:\\packages\\formula-engine-$newer-x64.msi"

clsid='{147CA07F-3B20-429C-A351-BA994EDA8F6A}'
libid='{5D379D44-87CB-410A-A0B6-A7949FFB5530}'
iid='{1705BEEC-1DCA-4A6B-A949-272B8340FAC5}'
# Every key the server's registration writes, below a root.
server_keys() {  # server_keys <root>
  echo "$1\\Formula.Engine" "$1\\CLSID\\$clsid" "$1\\TypeLib\\$libid" "$1\\Interface\\$iid"
}
reg_query() {  # reg_query <arguments...>: reg query's output, without carriage returns
  "$wine" reg query "$@" 2>/dev/null | tr -d '\r'
}
# Every key and value of the registration below HKEY_CLASSES_ROOT, one line each.
registration() {
  local key
  for key in $(server_keys HKCR); do
    reg_query "$key" /s | sed '/^$/d'
  done
}
# The products installed for the machine whose name starts with "Formula Engine".
products() {
  local key
  for key in $(reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' | grep '^HKEY'); do
    reg_query "$key" /v DisplayName | grep -q 'REG_SZ *Formula Engine' &&
      echo "$(reg_query "$key" /v DisplayVersion | sed -n 's/.*REG_SZ *//p')"
  done
  return 0
}
msiexec() {  # msiexec <arguments...>
  local status=0
  "$wine" msiexec "$@" /qn >"$work/msiexec.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec $*: exit code $status $(head -c 300 "$work/msiexec.log")"
}
# A script counts as passed only by its own summary line: Wine's cscript exits
# with 0 after a script error too.
expect_create() {  # expect_create <what>
  local status=0
  "$wine" cscript //nologo 'C:\packages\create.vbs' >"$work/create.txt" 2>&1 || status=$?
  tail -n 1 "$work/create.txt" | tr -d '\r' | grep -Eq '^1 passed, 0 failed$' && [ "$status" -eq 0 ] ||
    fail "$1: CreateObject: exit code $status, $(tr -d '\r' <"$work/create.txt" | tr '\n' ' ')"
}
expect_tool() {  # expect_tool <path of formula.exe in the prefix>
  local actual
  actual=$("$wine" "$1" 'y = a * b' a=6 b=7 2>&1 | tr -d '\r') || true
  [ "$actual" = "y = 42" ] || fail "$1 printed '$actual', expected 'y = 42'"
}
expect_files() {  # expect_files <folder in the prefix> present|absent
  local file
  for file in formula.dll formula.exe README.md LICENSE.txt; do
    if [ "$2" = present ] && [ ! -f "$1/$file" ]; then fail "not installed: $1/$file"; fi
  done
  if [ "$2" = absent ] && [ -e "$1" ]; then fail "left after removal: $1 ($(ls -A "$1" | tr '\n' ' '))"; fi
}

program_dir="$WINEPREFIX/drive_c/Program Files/Formula Engine"
dll='C:\Program Files\Formula Engine\formula.dll'

echo "== msiexec /i formula-engine-$version-x64.msi"
msiexec /i "$machine_msi"
expect_files "$program_dir" present
expect_default "HKCR\\CLSID\\$clsid\\InProcServer32" "$dll"
expect_default "HKCR\\TypeLib\\$libid\\1.0\\0\\win64" "$dll"
expect_default 'HKLM\Software\Classes\Formula.Engine\CLSID' "$clsid"
expect_create "installed for the machine"
expect_tool 'C:\Program Files\Formula Engine\formula.exe'
[ "$(products)" = "$version" ] || fail "installed products: '$(products | tr '\n' ' ')', expected '$version'"

echo "== the installer's keys are those of regsvr32"
registration >"$work/installed.txt"
"$wine" regsvr32 /u /s "$dll" || fail "regsvr32 /u exited with $?"
expect_absent $(server_keys HKCR)
"$wine" regsvr32 /s "$dll" || fail "regsvr32 exited with $?"
registration >"$work/registered.txt"
# The installer names a folder with its final backslash, the server without.
sed -i 's/^\( *(Default) *REG_SZ *C:\\Program Files\\Formula Engine\)\\$/\1/' "$work/installed.txt"
diff -u "$work/installed.txt" "$work/registered.txt" >"$work/registration.diff" ||
  fail "the installer's keys (-) differ from regsvr32's (+):
$(cat "$work/registration.diff")"
[ "$(wc -l <"$work/installed.txt")" -gt 20 ] || fail "reg query read only $(wc -l <"$work/installed.txt") lines"

echo "== msiexec /x: no file, no key, no product"
msiexec /x "$machine_msi"
expect_files "$program_dir" absent
expect_absent $(server_keys HKCR) $(server_keys 'HKLM\Software\Classes')
[ -z "$(products)" ] || fail "products left: $(products | tr '\n' ' ')"

echo "== formula-engine-$newer-x64.msi over formula-engine-$version-x64.msi"
msiexec /i "$machine_msi"
msiexec /i "$newer_msi"
[ "$(products)" = "$newer" ] || fail "installed products: '$(products | tr '\n' ' ')', expected '$newer' alone"
[ "$(registration | grep -c 'InProcServer32$')" -eq 1 ] || fail "not one InProcServer32 key: $(registration)"
expect_default "HKCR\\CLSID\\$clsid\\InProcServer32" "$dll"
expect_create "upgraded"
msiexec /x "$newer_msi"
expect_files "$program_dir" absent
expect_absent $(server_keys HKCR)
[ -z "$(products)" ] || fail "products left: $(products | tr '\n' ' ')"

echo "== msiexec /i formula-engine-$version-x64-user.msi: the user's classes alone"
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)/AppData/Local/Programs/Formula\ Engine
msiexec /i "$user_msi"
expect_files "$user_dir" present
expect_present 'HKCU\Software\Classes\Formula.Engine' "HKCU\\Software\\Classes\\CLSID\\$clsid\\InProcServer32" \
  "HKCU\\Software\\Classes\\TypeLib\\$libid\\1.0\\0\\win64"
expect_absent $(server_keys 'HKLM\Software\Classes')
expect_tool "$(echo "${user_dir#"$WINEPREFIX/drive_c/"}" | sed 's|^|C:\\|; s|/|\\|g')\\formula.exe"
# Windows merges the user's classes into HKEY_CLASSES_ROOT; Wine 8 does not,
# so there a script's CreateObject cannot find the class.
if "$wine" reg query 'HKCR\Formula.Engine' >/dev/null 2>&1; then
  expect_create "installed for the user"
else
  echo "    skipped CreateObject: this Wine does not merge HKCU\\Software\\Classes into HKEY_CLASSES_ROOT"
fi
msiexec /x "$user_msi"
expect_files "$user_dir" absent
expect_absent $(server_keys 'HKCU\Software\Classes')

if [ "$failures" -ne 0 ]; then
  echo "== installers: $failures check(s) failed"
  exit 1
fi
echo "== installers: all passed, in $SECONDS s"

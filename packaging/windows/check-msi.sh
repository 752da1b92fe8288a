#!/usr/bin/env bash
# Checks a built installer without running it, from its tables (msiinfo) and
# its files (msiextract):
#   - the platform of its summary (x64 or Intel) and of its components;
#   - the product version and one upgrade code;
#   - formula.dll, formula.exe, README.md and LICENSE.txt, the library and
#     the tool built for the word size, the library exporting the entry
#     points of an in-process server and importing system DLLs only
#     (scripts/check-dll.sh);
#   - the registry rows, exactly those that formula_registry_wix prints for
#     the word size and scope, under HKEY_LOCAL_MACHINE (machine) or
#     HKEY_CURRENT_USER (user), naming this word size's platform key;
#   - no custom action.
#
# Usage: packaging/windows/check-msi.sh MSI ARCH SCOPE VERSION GENERATOR
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: check-msi.sh MSI ARCH SCOPE VERSION GENERATOR" >&2; exit 2; }
msi=$1 arch=$2 scope=$3 version=$4 generator=$5
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

failures=0
fail() { echo "FAIL $msi: $*"; failures=$((failures + 1)); }
# The rows of a table, without its three heading lines.
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }

case $arch in
x64) template='x64;1033' attributes=256 objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 platform=win64 ;;
x86) template='Intel;1033' attributes=0 objdump=i686-w64-mingw32-objdump format=pei-i386 platform=win32 ;;
*) echo "check-msi.sh: ARCH is x64 or x86" >&2; exit 2 ;;
esac
case $scope in
machine) root=2 ;;  # msidbRegistryRootLocalMachine
user) root=1 ;;     # msidbRegistryRootCurrentUser
*) echo "check-msi.sh: SCOPE is machine or user" >&2; exit 2 ;;
esac

actual=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
[ "$actual" = "$template" ] || fail "summary platform '$actual', expected '$template'"
actual=$(table Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
[ "$actual" = "$version" ] || fail "ProductVersion '$actual', expected '$version'"
[ "$(table Property | awk -F'\t' '$1 == "UpgradeCode"' | wc -l)" -eq 1 ] || fail "no upgrade code"
[ -z "$(table CustomAction)" ] || fail "has custom actions: $(table CustomAction | cut -f1 | tr '\n' ' ')"

while IFS=$'\t' read -r component _ _ bits _; do
  [ "$bits" = "$attributes" ] || fail "component $component has attributes $bits, expected $attributes"
done < <(table Component)
actual=$(table File | cut -f3 | sort | tr '\n' ' ')
[ "$actual" = "LICENSE.txt README.md formula.dll formula.exe " ] || fail "files '$actual'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msiextract -C "$work" "$msi" >/dev/null
for file in formula.dll formula.exe; do
  path=$(find "$work" -name "$file" | head -n 1)
  if [ -z "$path" ]; then
    fail "$file cannot be extracted"
    continue
  fi
  actual=$("$objdump" -f "$path" 2>/dev/null | sed -n 's/.*file format //p') || true
  [ "$actual" = "$format" ] || fail "$file is $actual, expected $format"
done
dll=$(find "$work" -name formula.dll | head -n 1)
[ -z "$dll" ] || "$source_dir/scripts/check-dll.sh" "$objdump" "$dll" >/dev/null || fail "formula.dll: $("$source_dir/scripts/check-dll.sh" "$objdump" "$dll")"

# The rows as root, key, name and value; the generator's as the same.
table Registry | awk -F'\t' '{ print $2 "\t" $3 "\t" $4 "\t" $5 }' | sort >"$work/rows"
"$generator" "$arch" "$scope" |
  sed -n 's/.*Key="\([^"]*\)"\( Name="\([^"]*\)"\)\{0,1\} Type="string" Value="\([^"]*\)".*/\1\t\3\t\4/p' |
  sed -e 's/&amp;/\&/g' -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' | sed "s/^/$root\t/" | sort >"$work/expected"
[ -s "$work/expected" ] || fail "formula_registry_wix printed no row"
diff -u "$work/expected" "$work/rows" >"$work/diff" || fail "registry rows differ from the table's:
$(cat "$work/diff")"
grep -q "TypeLib\\\\{[^}]*}\\\\[0-9.]*\\\\0\\\\$platform	" "$work/rows" || fail "no $platform key of the type library"

[ "$failures" -eq 0 ] || exit 1
echo "$msi: $arch, $scope, $version, $(wc -l <"$work/rows") registry rows"

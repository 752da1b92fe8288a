#!/usr/bin/env bash
# Builds the Windows installers of one word size with wixl, from formula.wxs:
#   formula-engine-<version>-<arch>.msi        for every user (an administrator installs it)
#   formula-engine-<version>-<arch>-user.msi   for the installing user alone
# The server's registry rows come from formula_registry_wix, which prints the
# table that DllRegisterServer writes.
#
# Usage: packaging/windows/build-msi.sh ARCH BIN_DIR GENERATOR OUT_DIR [VERSION]
#   ARCH       x64 or x86
#   BIN_DIR    the folder of formula.dll and formula.exe of that word size
#              (build/mingw/server, build/mingw32/server)
#   GENERATOR  formula_registry_wix built for this machine
#   OUT_DIR    where the packages go
#   VERSION    the product version; by default the project's (CMakeLists.txt)
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: build-msi.sh ARCH BIN_DIR GENERATOR OUT_DIR [VERSION]" >&2; exit 2; }
arch=$1 bin=$(cd "$2" && pwd) generator=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=${5:-$(sed -n 's/^project(FormulaEngine VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")}
case $arch in x64 | x86) ;; *) echo "build-msi.sh: ARCH is x64 or x86, not $arch" >&2; exit 2 ;; esac
for file in formula.dll formula.exe; do
  [ -f "$bin/$file" ] || { echo "build-msi.sh: no $bin/$file" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl finds the files by names relative to the folder it runs in.
cp "$bin/formula.dll" "$bin/formula.exe" "$source_dir/README.md" "$source_dir/LICENSE" "$work/"
mkdir -p "$out"
out=$(cd "$out" && pwd)
for scope in machine user; do
  "$generator" "$arch" "$scope" >"$work/registry.wxi"
  suffix=$([ "$scope" = user ] && echo -user || true)
  msi=$out/formula-engine-$version-$arch$suffix.msi
  (cd "$work" && wixl --arch "$arch" -D Version="$version" -D Arch="$arch" -D Scope="$scope" -I . -o "$msi" \
    "$here/formula.wxs")
  echo "$msi"
done

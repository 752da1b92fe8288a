#!/usr/bin/env bash
# Builds the Debian packages of the project from its install rules, with
# Debian's own tools and no packaging helper:
#   libformula-engine1      the shared library (component Runtime)
#   libformula-engine-dev   headers, static archive, CMake package, pkg-config (Development)
#   formula-engine          the tool, its server library and manual (Tool)
#   python3-formula-engine  the module for Debian's python3 (python)
#
# The project is configured for /usr with the compiler and linker flags that
# Debian builds its packages with (dpkg-buildflags, hardening included) and
# built in BUILD_DIR; each component is installed, stripped, into its own
# tree; dpkg-shlibdeps computes each package's dependencies from its ELF
# files, dpkg-gencontrol writes its control file from packaging/debian/control
# with the project's one version (CMakeLists.txt), and dpkg-deb builds it into
# OUT_DIR. Every package carries the MIT licence (LICENSE) as its copyright
# file and a changelog entry for the version.
#
# Usage: packaging/debian/build-debs.sh [BUILD_DIR [OUT_DIR]]
#   defaults: build/deb and build/packages under the checkout.
set -euo pipefail
umask 022
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$source_dir/build/deb}")
out=$(realpath -m "${2:-$source_dir/build/packages}")
here=$source_dir/packaging/debian
cd "$source_dir"

version=$(sed -n 's/^project(FormulaEngine VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "build-debs.sh: no version in CMakeLists.txt" >&2; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
python=/usr/bin/python3
python_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# The date of the changelog entry and of every file in the packages: the
# last commit's, so that a checkout builds the same packages each time.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

# Debian's flags without -g: the packages carry no debugging information.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cxxflags="$CPPFLAGS ${CXXFLAGS//-g /}"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" \
  -DFORMULA_BUILD_TESTS=OFF -DFORMULA_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$python" \
  -DFORMULA_PYTHON_INSTALL_DIR=lib/python3/dist-packages -DFORMULA_PC_RELOCATABLE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
grep -q '^formula_python:' <(ninja -C "$build" -t targets all) ||
  { echo "build-debs.sh: the Python module was not configured (pybind11-dev, python3-dev)" >&2; exit 1; }

# The packages are assembled as debhelper would: debian/<package>/ trees
# beside debian/control and debian/changelog.
work=$build/debian-packaging
rm -rf "$work"
mkdir -p "$work/debian" "$out"
cp "$here/control" "$work/debian/control"
{
  printf 'formula-engine (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Formula Engine %s.\n\n' "$version"
  printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$here/control")" \
    "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$work/debian/changelog"
# The copyright file in Debian's machine-readable form, with LICENSE's text.
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: FormulaEngine\n\n'
  printf 'Files: *\n'
  printf 'Copyright: %s\n' "$(sed -n 's/^Copyright (c) //p' LICENSE)"
  printf 'License: Expat\n\n'
  printf 'License: Expat\n'
  # The licence's text below its title and copyright line, each line indented
  # and each empty line a dot.
  sed -n '/^Permission is hereby granted/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'
} >"$work/debian/copyright"

declare -A components=(
  [libformula-engine1]=Runtime
  [libformula-engine-dev]=Development
  [formula-engine]=Tool
  [python3-formula-engine]=python
)
cd "$work"
for package in libformula-engine1 libformula-engine-dev formula-engine python3-formula-engine; do
  root=debian/$package
  DESTDIR=$PWD/$root cmake --install "$build" --component "${components[$package]}" --strip >/dev/null
  doc=$root/usr/share/doc/$package
  mkdir -p "$doc" "$root/DEBIAN"
  cp debian/copyright "$doc/copyright"
  gzip -9n <debian/changelog >"$doc/changelog.gz"
  find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true
  # Shared objects are not programs.
  find "$root" -type f -name '*.so*' -exec chmod 0644 {} +
  # What the compiler notes in every object is no use to anyone who installs
  # the package; archives keep their symbols, and get fixed dates and owners.
  find "$root" -type f -name '*.a' -exec strip --strip-debug --remove-section=.comment --remove-section=.note \
    --enable-deterministic-archives {} +

  substvars=debian/$package.substvars
  : >"$substvars"
  echo "misc:Depends=" >>"$substvars"
  # The programs and shared objects (archives' members are linked into
  # other programs, not loaded).
  shared=()
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | tr -d '\0')" = $'\x7fELF' ] && shared+=("$file")
  done < <(find "$root" -type f ! -name '*.a' -print0)
  if [ ${#shared[@]} -gt 0 ]; then
    strip --remove-section=.comment --remove-section=.note "${shared[@]}"
  fi
  if [ ${#shared[@]} -gt 0 ]; then
    dpkg-shlibdeps -T"$substvars" -l"$root/usr/lib/$multiarch" "${shared[@]}"
  fi
  case $package in
  libformula-engine1)
    printf 'libformula-engine 1 libformula-engine1 (>= %s)\n' "$version" >"$root/DEBIAN/shlibs"
    cp "$here/libformula-engine1.triggers" "$root/DEBIAN/triggers"
    ;;
  python3-formula-engine)
    next=$("$python" -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')
    echo "python3:Depends=python3 (>= $python_version~), python3 (<< $next)" >>"$substvars"
    install -m 0755 "$here/python3-formula-engine.postinst" "$root/DEBIAN/postinst"
    install -m 0755 "$here/python3-formula-engine.prerm" "$root/DEBIAN/prerm"
    ;;
  esac
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
  dpkg-gencontrol -p"$package" -T"$substvars" -P"$root" -fdebian/files
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/" >/dev/null
done
cd "$out"
ls -1 "$out"/*_"$version"_*.deb

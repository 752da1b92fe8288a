#!/usr/bin/env bash
# The main job, as root on a Debian machine: installs what the build needs,
# builds the project's Debian packages (packaging/debian/build-debs.sh, in
# build/run) and installs them with apt-get, then uses the installed tool on a
# few examples and says what was installed where.
#
# Installed as packages, everything lands where Debian's tools look with no
# variable set (the tool on PATH, the manual for man, the headers, the CMake
# package and the pkg-config file for compilers and build systems, the module
# for /usr/bin/python3), dpkg knows every file, and
#   apt-get remove libformula-engine1 libformula-engine-dev formula-engine python3-formula-engine
# takes it all away again, which a plain `cmake --install` could not promise.
# The same packages are what the test command checks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== building the Debian packages"
packaging/debian/build-debs.sh build/run build/packages >build/run-packages.log 2>&1 ||
  { tail -n 40 build/run-packages.log; exit 1; }

version=$(sed -n 's/^project(FormulaEngine VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
packages=(libformula-engine1 libformula-engine-dev formula-engine python3-formula-engine)
debs=()
for package in "${packages[@]}"; do
  debs+=("./build/packages/${package}_${version}_${arch}.deb")
done
echo "== installing them: apt-get install ${debs[*]}"
# --reinstall: a rebuild of the installed version replaces it too.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall --no-install-recommends "${debs[@]}" \
  >build/run-install.log 2>&1 || { tail -n 40 build/run-install.log; exit 1; }

# The examples run as a new shell would run them: no variable of this
# script's, the tool found on PATH.
example() {
  printf '$ formula'
  printf " '%s'" "$@"
  printf '\n'
  env -i HOME="$HOME" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 formula "$@"
}
example 'y = sqrt(a^2 + b^2)' a=3 b=4
example --solve x 'y = a + x' y=10 a=3
example --angle rad 'area = r^2 * asin(1) * 2' r=2

echo
echo "== installed for every user, with no variable to set (dpkg -L PACKAGE lists every file):"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch
show() {  # show <path> <what it is>: fails when the path is not there
  [ -n "$1" ] && [ -e "$1" ] || { echo "run.sh: not installed: $2" >&2; exit 1; }
  printf '    %-50s %s\n' "$1" "$2"
}
echo "  formula-engine $version"
show "$(command -v formula)" "formula, a link to"
show "$lib/formula-engine/formula" "the tool, beside its server libformula.so"
show "$(man -w formula)" "man formula"
echo "  libformula-engine1 $version"
show "$lib/libformula-engine.so.1" "the shared library"
echo "  libformula-engine-dev $version"
show /usr/include/formula/formula.hpp "#include <formula/formula.hpp> (C++)"
show /usr/include/formula/formula.h "#include <formula/formula.h> (C)"
show "$lib/libformula-engine.a" "the static library"
show "$lib/cmake/FormulaEngine/FormulaEngineConfig.cmake" "find_package(FormulaEngine)"
show "$(pkg-config --variable=pcfiledir formula-engine)/formula-engine.pc" \
  "pkg-config formula-engine ($(pkg-config --modversion formula-engine))"
echo "  python3-formula-engine $version"
show "$(cd / && /usr/bin/python3 -c 'import formula_engine, os; print(os.path.dirname(formula_engine.__file__))')" \
  "import formula_engine (/usr/bin/python3)"
echo "Remove them with: apt-get remove ${packages[*]}"

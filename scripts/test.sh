#!/usr/bin/env bash
# Checks that no folder includes from a folder above it and that every link of
# the documentation leads somewhere, then builds and runs
# every test: with g++, with clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time, the
# threaded tests with ThreadSanitizer; then cross-compiles everything for
# 64-bit Windows and runs the Windows DLL under Wine; cross-compiles the 32-bit
# DLL and checks the exports and imports of both; builds the Debian packages
# and installs them in a fresh Debian root; builds the Windows installers and
# runs the 64-bit ones under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

echo "== layering of the folders' includes"
scripts/check-layers.py

echo "== links of the documentation"
scripts/check-links.py

jobs=$(nproc)
build() {  # build <dir> <cmake options...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {  # run_tests <dir>
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

echo "== g++"
build build/gcc -DCMAKE_CXX_COMPILER=g++ -DFORMULA_WERROR=ON -DFORMULA_BUILD_BENCH=ON
run_tests build/gcc

echo "== clang"
build build/clang -DCMAKE_CXX_COMPILER=clang++ -DFORMULA_WERROR=ON
run_tests build/clang

echo "== g++ with AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DCMAKE_CXX_COMPILER=g++ -DFORMULA_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan

echo "== libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer, a bounded run each"
build build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DFORMULA_FUZZ=ON -DFORMULA_BUILD_TESTS=OFF -DFORMULA_WERROR=ON
scripts/fuzz.sh build/fuzz 20

echo "== ThreadSanitizer on the tests that run engines on several threads"
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DFORMULA_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target server_test api_threads_test
ctest --test-dir build/tsan --output-on-failure -L threads

echo "== mingw-w64 cross-compile of everything: core, server DLL, tool, Windows test programs"
cmake -S "$root" -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DFORMULA_WERROR=ON >/dev/null
cmake --build build/mingw -j "$jobs"

echo "== mingw-w64 32-bit formula.dll (these machines run no 32-bit code: built and checked, not run)"
cmake -S "$root" -B build/mingw32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DFORMULA_WERROR=ON -DFORMULA_BUILD_TESTS=OFF >/dev/null
cmake --build build/mingw32 -j "$jobs" --target formula
scripts/check-dll.sh i686-w64-mingw32-objdump build/mingw32/server/formula.dll
scripts/check-dll.sh x86_64-w64-mingw32-objdump build/mingw/server/formula.dll

scripts/wine-test.sh

echo "== Debian packages: build, lintian, install and remove in a fresh Debian root"
scripts/deb-test.sh

echo "== Windows installers: build and check for 64 and 32 bits, install and remove under Wine"
scripts/msi-test.sh

echo "== all tests passed"

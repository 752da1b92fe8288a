#!/usr/bin/env bash
# Installs the built project into a temporary prefix and uses it as a program
# that knows only that prefix would: the consumer project of docs/library.md with
# find_package (shared and static), the same examples with pkg-config, the
# installed tool and its manual. Then configures projects that carry the
# source tree (add_subdirectory, FetchContent) on a machine view without
# GoogleTest or Google Benchmark.
#
# Usage: install-test.sh BUILD_DIR SOURCE_DIR EXAMPLES_DIR VERSION CXX CC [FLAGS]
#   EXAMPLES_DIR holds the documentation's example.cpp, example.c and CMakeLists.txt.
#   FLAGS are compile and link flags every consumer needs (the sanitizers of
#   the build, which its libraries carry).
set -euo pipefail
build=$1 source=$2 examples=$3 version=$4 cxx=$5 cc=$6 flags=${7:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "== $*"; }

# The examples print y, the solved formula and a syntax error with its place.
check_example() {  # check_example <program>
  local output
  if ! output=$("$1" 2>&1); then
    fail "$1 exited with $?: $output"
    return
  fi
  if ! printf '%s\n' "$output" | tr '\n' '|' | grep -Eq '^y = 7\|x=\(\(y-b\)/a\)\|error 7 at [0-9]+: [^|]+\|$'; then
    fail "$1 printed: $output"
  fi
}

step "cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libformula-engine.so.1' | head -n 1)")
for file in include/formula/formula.hpp include/formula/formula.h bin/formula share/man/man1/formula.1; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for file in "libformula-engine.so.$version" libformula-engine.a cmake/FormulaEngine/FormulaEngineConfig.cmake \
  cmake/FormulaEngine/FormulaEngineConfigVersion.cmake pkgconfig/formula-engine.pc formula-engine/libformula.so; do
  [ -e "$libdir/$file" ] || fail "not installed: lib/$file"
done
readelf -d "$libdir/libformula-engine.so.$version" | grep -q 'SONAME.*\[libformula-engine\.so\.1\]' ||
  fail "the shared library's SONAME is not libformula-engine.so.1"

step "the consumer project of docs/library.md with find_package"
mkdir -p "$work/consumer"
cp "$examples/example.cpp" "$examples/example.c" "$examples/CMakeLists.txt" "$work/consumer/"
# A second project links the static library: the program then needs no
# libformula-engine at run time.
mkdir -p "$work/static"
cp "$examples/example.cpp" "$work/static/"
cat >"$work/static/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(static_consumer LANGUAGES CXX)
find_package(FormulaEngine 1.0 CONFIG REQUIRED)
add_executable(example_static example.cpp)
target_link_libraries(example_static PRIVATE FormulaEngine::formula_static)
CMAKE
for project in consumer static; do
  cmake -S "$work/$project" -B "$work/$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/$project.log" 2>&1 || { cat "$work/$project.log"; fail "configure $project"; continue; }
  cmake --build "$work/$project/build" >>"$work/$project.log" 2>&1 || { cat "$work/$project.log"; fail "build $project"; continue; }
  # Nothing of the source tree may be used, only the prefix.
  if grep -q -F "$source" "$work/$project/build/build.ninja"; then
    fail "$project reads the source tree: $(grep -o -F "$source[^ ]*" "$work/$project/build/build.ninja" | head -n 3)"
  fi
done
check_example "$work/consumer/build/example"
check_example "$work/consumer/build/example_c"
check_example "$work/static/build/example_static"
if readelf -d "$work/static/build/example_static" | grep -q 'NEEDED.*libformula-engine'; then
  fail "the statically linked example needs libformula-engine"
fi

step "pkg-config"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=
[ "$(pkg-config --modversion formula-engine)" = "$version" ] || fail "pkg-config --modversion is not $version"
pc_libdir=$(pkg-config --variable=libdir formula-engine)
# shellcheck disable=SC2046,SC2086  # the flags are lists of words
"$cxx" -std=c++17 $flags -o "$work/pc_example" "$examples/example.cpp" $(pkg-config --cflags --libs formula-engine) \
  -Wl,-rpath,"$pc_libdir" || fail "c++ with pkg-config"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 $flags -o "$work/pc_example_c" "$examples/example.c" $(pkg-config --cflags --libs formula-engine) \
  -Wl,-rpath,"$pc_libdir" || fail "cc with pkg-config"
check_example "$work/pc_example"
check_example "$work/pc_example_c"

step "the installed tool and its manual"
# The installed tool names its version and uses the server library installed with it.
expected_version=$(printf 'formula %s\nserver: %s' "$version" "$prefix/lib/formula-engine/libformula.so")
[ "$("$prefix/bin/formula" --version)" = "$expected_version" ] || fail "formula --version: $("$prefix/bin/formula" --version)"
answer=$(FORMULA_REGISTRY="$work/registry" HOME="$work" "$prefix/bin/formula" 'y = a * b' a=6 b=7 2>&1) ||
  fail "the installed tool failed: $answer"
[ "$answer" = "y = 42" ] || fail "the installed tool printed: $answer"
manual=$(MANWIDTH=80 man -l "$prefix/share/man/man1/formula.1" 2>"$work/man.err") || fail "man -l failed"
for text in "formula $version" SYNOPSIS "EXIT STATUS" FORMULA_REGISTRY; do
  grep -q -F "$text" <<<"$manual" || fail "the manual lacks $text"
done
groff -man -Tutf8 -ww -z "$prefix/share/man/man1/formula.1" 2>"$work/groff.err"
[ ! -s "$work/groff.err" ] || fail "groff warns about the manual: $(cat "$work/groff.err")"

step "projects that carry the source tree (add_subdirectory, FetchContent), without GoogleTest or Google Benchmark"
declare -A embeddings=(
  [subdirectory]="add_subdirectory(\"$source\" formula-engine)"
  [fetchcontent]="include(FetchContent)
FetchContent_Declare(FormulaEngine SOURCE_DIR \"$source\")
FetchContent_MakeAvailable(FormulaEngine)"
)
for embedding in "${!embeddings[@]}"; do
  mkdir -p "$work/$embedding"
  cat >"$work/$embedding/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(embedding_consumer LANGUAGES C CXX)
${embeddings[$embedding]}
add_executable(example "$examples/example.cpp")
target_link_libraries(example PRIVATE FormulaEngine::formula)
CMAKE
  if cmake -S "$work/$embedding" -B "$work/$embedding/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$work/$embedding.log" 2>&1; then
    targets=$(ninja -C "$work/$embedding/build" -t targets all)
    for target in formula_engine formula_engine_static example; do
      grep -q "^$target:" <<<"$targets" || fail "$embedding: no target $target"
    done
    for target in api_test engine_test formula_bench formula_cli; do
      grep -q "^$target:" <<<"$targets" && fail "$embedding: builds $target"
    done
  else
    cat "$work/$embedding.log"
    fail "configure the $embedding project"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"

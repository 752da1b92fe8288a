#!/usr/bin/env bash
# Builds formula_bench in Release (-O2) into build/bench and runs it; any
# arguments (--benchmark_filter=Range, ...) go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFORMULA_BUILD_BENCH=ON -DFORMULA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target formula_bench
build/bench/bench/formula_bench "$@"

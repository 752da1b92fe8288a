#!/usr/bin/env bash
# The main job: installs what the build needs, builds the formula tool and its
# server (g++, Release) into build/run, and uses the tool on a few examples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DFORMULA_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target formula_cli -j "$(nproc)"

# The tool lives beside the server library and registers it on first use; a
# registry of the build's own keeps the user's registry as it was.
formula=build/run/server/formula
export FORMULA_REGISTRY="$PWD/build/run/registry"

example() {
  printf '$ formula'
  printf " '%s'" "$@"
  printf '\n'
  "$formula" "$@"
}
example 'y = sqrt(a^2 + b^2)' a=3 b=4
example --solve x 'y = a + x' y=10 a=3
example --angle rad 'area = r^2 * asin(1) * 2' r=2

#!/usr/bin/env bash
# Installs the Python component into a temporary prefix and imports the
# module from there, as the interpreter finds an installed package.
#
# Usage: install-test.sh BUILD_DIR PYTHON PACKAGE_DIR
#   PACKAGE_DIR is where the package goes under the prefix (lib/python3.X/dist-packages).
set -euo pipefail
build=$1 python=$2 package_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component python >"$work/install.log"
cd "$work"
PYTHONPATH="$work/prefix/$package_dir" "$python" - "$work/prefix" <<'PYTHON'
import sys

import formula_engine
import formula_engine.dask

assert formula_engine.__file__.startswith(sys.argv[1]), formula_engine.__file__
values = formula_engine.evaluate("y = a / b", {"a": [1, 2], "b": [4, 0]}, errors="nan")
assert values[0] == 0.25 and values[1] != values[1], values
print("installed module passed")
PYTHON

#!/usr/bin/env bash
# The Python package as a user gets it, without a package index. In a clean
# copy of the source tree (its files without build output, as a clone has
# them): pip install --no-build-isolation . into a fresh virtual environment
# that sees Debian's NumPy, pandas and Dask, and an import there; then the
# wheel by python -m build --no-isolation, installed into a second fresh
# environment, and the Python tests run against that installed package from
# a directory where the tree's own package cannot be imported.
#
# Usage: wheel-test.sh          (Debian's /usr/bin/python3; see install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python=/usr/bin/python3
export PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
unset PYTHONPATH

# Under the tree's build directory, which git ignores.
mkdir -p build
work=$(mktemp -d "$root/build/wheel-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy_tree() {  # copy_tree <destination>: the tracked and new files, none that git ignores, as a clone has them
  mkdir "$1"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
      (cd "$root" && tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$1"
  else
    tar -C "$root" --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$1"
  fi
}

quietly() {  # quietly <log> <command...>: the command's output only when it fails
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "wheel-test.sh: failed: $*" >&2
    exit 1
  fi
}

echo "-- pip install . from a clean copy of the tree into a fresh virtual environment"
copy_tree "$work/tree"
quietly "$work/venv-pip.log" "$python" -m venv --system-site-packages "$work/venv-pip"
quietly "$work/pip.log" "$work/venv-pip/bin/python" -m pip install --no-build-isolation --no-index "$work/tree"
(cd "$work" && "$work/venv-pip/bin/python" - "$work/venv-pip") <<'PYTHON'
import pathlib
import sys

import pandas as pd

import formula_engine as fe
import formula_engine.dask

place = pathlib.Path(fe.__file__).resolve()
assert pathlib.Path(sys.argv[1]).resolve() in place.parents, place
frame = pd.DataFrame({"a": [1, 2], "b": [4.0, 0.0]}, index=["p", "q"])
values = fe.evaluate("a / b", frame, errors="nan")
assert values.index.tolist() == ["p", "q"] and values["p"] == 0.25 and values.isna()["q"], values
print(f"formula_engine {fe.version()} from {place.parent}")
PYTHON

# The same copy: setuptools finds the CMake build that pip made there and
# only links the module again, so the wheel costs no second compile.
echo "-- the wheel, built from that copy with python -m build"
quietly "$work/build.log" "$python" -m build --no-isolation --wheel --outdir "$work/dist" "$work/tree"
wheel=$(echo "$work"/dist/formula_engine-*.whl)
echo "${wheel##*/}"

echo "-- the wheel installed into another fresh virtual environment, the tests run there from outside the tree"
quietly "$work/venv.log" "$python" -m venv --system-site-packages "$work/venv"
quietly "$work/install.log" "$work/venv/bin/python" -m pip install --no-index "$wheel"
mkdir "$work/elsewhere"
cd "$work/elsewhere"
# conftest.py checks that the tests import the package from the environment.
FORMULA_ENGINE_EXPECTED_PREFIX="$work/venv" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$work/tree/tests/python"
echo "wheel test passed"

#!/usr/bin/env bash
# Times `formula --csv` over a million generated rows of y = a*b + c/d - sqrt(e)
# and prints the tool's own summary (rows per second of wall-clock time) and
# the CPU time the shell measured.
#   scripts/csv-throughput.sh [BUILD_DIR] [ROWS]
set -euo pipefail
build=${1:-build}
rows=${2:-1000000}
tool="$build/server/formula"
[ -x "$tool" ] || { echo "no $tool: build the formula_cli target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$rows" > "$work/rows.csv" <<'PY'
import random, sys
random.seed(1)
out = sys.stdout
out.write("a,b,c,d,e\n")
for _ in range(int(sys.argv[1])):
    out.write("%.6g,%.6g,%.6g,%.6g,%.6g\n" % (random.uniform(-100, 100), random.uniform(-100, 100),
                                             random.uniform(-100, 100), random.uniform(1, 100),
                                             random.uniform(0, 100)))
PY
time "$tool" --csv "$work/rows.csv" 'y = a*b + c/d - sqrt(e)' > /dev/null

#!/usr/bin/env bash
# Runs the libFuzzer targets of a FORMULA_FUZZ build (fuzz/), each for a
# bounded time from a fixed seed, starting from the repository's seed corpus
# (fuzz/corpus/text for fuzz_compile, fuzz/corpus/script for fuzz_engine and
# fuzz_dispatch) and from seeds made of the formula corpus
# (tests/formulas/*.txt). Any finding fails the run; its input is kept as
# BUILD_DIR/fuzz-run/findings/<target>-crash-... for reproduction:
#   BUILD_DIR/fuzz/fuzz_<target> BUILD_DIR/fuzz-run/findings/<target>-crash-...
# Once the fault is fixed, the input goes into fuzz/corpus/<kind>/ under a
# name that says what it holds, so that every later run starts from it and
# the tests replay it in every build (fuzz_replay_<target>).
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-20}
run=$build/fuzz-run
rm -rf "$run"
mkdir -p "$run/seeds/text" "$run/seeds/script" "$run/findings"

# Each case of the formula corpus becomes two seeds: its formula as a text,
# and a script that sets the engine as the case does, compiles the formula,
# gives its inputs, fills what is still missing, calculates and solves for
# each input (fields and value codes: fuzz/ScriptReader.h, fuzz/VariantBuilder.h).
awk -v dir="$run/seeds" '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  function code(v) {
    v = trim(v)
    if (v ~ /^i4:/) return "i" substr(v, 4)
    if (v ~ /^i2:/) return "s" substr(v, 4)
    if (v ~ /^\x27.*\x27$/) return "t" substr(v, 2, length(v) - 2)
    return "d" v
  }
  /^@angle/ { angle = $2; next }
  /^@nameset/ { nameset = $2; next }
  /^#/ || /^[ \t]*$/ { next }
  {
    split($0, part, "|")
    formula = trim(part[1])
    n++
    printf "%s", formula > (dir "/text/" n)
    close(dir "/text/" n)
    script = dir "/script/" n
    if (nameset != "") printf "7\ti%s\n", nameset > script
    if (angle != "") printf "5\ts%s\n", angle > script
    printf "1\tt%s\n", formula > script
    count = split(part[2], inputs, ";")
    solves = ""
    for (i = 1; i <= count; i++) {
      eq = index(inputs[i], "=")
      if (eq == 0) continue
      name = trim(substr(inputs[i], 1, eq - 1))
      printf "3\tt%s\t%s\n", name, code(substr(inputs[i], eq + 1)) > script
      solves = solves sprintf("13\tt%s\tRe\n", name)
    }
    printf "0\td1.5\n9\tRe\n%s", solves > script
    close(script)
  }' tests/formulas/*.txt

failed=()
for target in compile engine dispatch; do
  kind=script
  [ "$target" = compile ] && kind=text
  mkdir -p "$run/corpus/$target"
  echo "-- fuzz_$target for ${seconds}s"
  # New units go to the first directory only: the repository's stays as it is.
  if ! "$build/fuzz/fuzz_$target" -seed=1 -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$run/findings/$target-" \
      "$run/corpus/$target" "fuzz/corpus/$kind" "$run/seeds/$kind" >"$run/$target.log" 2>&1; then
    tail -n 40 "$run/$target.log"
    failed+=("$target")
  else
    grep -E "stat::number_of_executed_units|cov:" "$run/$target.log" | tail -n 2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in $run/findings)"
  exit 1
fi

#!/usr/bin/python3
"""formula_engine.evaluate over a dict of arrays and over a DataFrame, against
numexpr and plain NumPy on the same columns.

Run by hand, with the module importable (an installed wheel, or a build's
python/ directory on PYTHONPATH):

    PYTHONPATH=build/release/python bench/python_evaluate.py [--rows 10000000] [--repeat 5]

Each time is the best of --repeat runs in wall-clock time (numexpr and,
later, evaluate may use several threads, whose processor time would add up).
numexpr runs on one thread, as evaluate does today; it is left out when it
is not installed. The DataFrame is one block of float64 columns, and the
dict holds that block's columns, so that both read the same memory and
differ only in how evaluate reaches it. The table is Markdown, for
bench/README.md.
"""

import argparse
import time

import numpy as np
import pandas as pd

import formula_engine

try:
    import numexpr
except ImportError:
    numexpr = None

# Each workload: the formula as evaluate and numexpr take it, and NumPy's
# function of the table. Angles in radians, as numexpr and NumPy take them.
WORKLOADS = [
    ("a*b + c/d - sqrt(e)", "a*b + c/d - sqrt(e)",
     lambda t: t["a"] * t["b"] + t["c"] / t["d"] - np.sqrt(t["e"])),
    ("a*b + sin(c)", "a*b + sin(c)",
     lambda t: t["a"] * t["b"] + np.sin(t["c"])),
    ("if(a > b, a - b, b*c)", "where(a > b, a - b, b*c)",
     lambda t: np.where(t["a"] > t["b"], t["a"] - t["b"], t["b"] * t["c"])),
]


def best_of(repeat, run):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def milliseconds(seconds):
    return f"{seconds * 1e3:.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()

    random = np.random.default_rng(1)
    rows = arguments.rows
    # Positive divisors and roots, so that every tool computes every row.
    frame = pd.DataFrame({name: random.uniform(0.5, 10.0, rows) for name in "abcde"})
    table = {name: frame[name].to_numpy() for name in frame.columns}
    if numexpr is not None:
        numexpr.set_num_threads(1)

    def ours(formula, data):
        return formula_engine.evaluate(formula, data, angle="radians")

    print(f"{rows:,} rows of float64, best of {arguments.repeat}, wall-clock; formula_engine "
          f"{formula_engine.version()}, NumPy {np.__version__}, pandas {pd.__version__}, "
          + (f"numexpr {numexpr.__version__} on 1 thread" if numexpr else "no numexpr"))
    print()
    print("| Workload | evaluate, dict | evaluate, DataFrame | numexpr | NumPy | DataFrame / dict "
          "| dict / numexpr | dict / NumPy |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for formula, expression, with_numpy in WORKLOADS:
        expected = with_numpy(table)
        np.testing.assert_allclose(ours(formula, table), expected, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(ours(formula, frame).to_numpy(), expected, rtol=1e-12, atol=1e-12)
        dict_time = best_of(arguments.repeat, lambda: ours(formula, table))
        frame_time = best_of(arguments.repeat, lambda: ours(formula, frame))
        numpy_time = best_of(arguments.repeat, lambda: with_numpy(table))
        if numexpr is not None:
            np.testing.assert_allclose(numexpr.evaluate(expression, local_dict=table), expected, rtol=1e-12, atol=1e-12)
            numexpr_time = best_of(arguments.repeat, lambda: numexpr.evaluate(expression, local_dict=table))
            numexpr_cells = (milliseconds(numexpr_time), f"{dict_time / numexpr_time:.2f}")
        else:
            numexpr_cells = ("", "")
        print(f"| `{formula}` | {milliseconds(dict_time)} | {milliseconds(frame_time)} | {numexpr_cells[0]} "
              f"| {milliseconds(numpy_time)} | {frame_time / dict_time:.2f} | {numexpr_cells[1]} "
              f"| {dict_time / numpy_time:.2f} |")


if __name__ == "__main__":
    main()

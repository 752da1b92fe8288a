#!/usr/bin/python3
"""formula_engine.evaluate against numexpr and plain NumPy on the same arrays.

Run by hand, with the module on the path (a build with the Python module):

    PYTHONPATH=build/release/python bench/python_evaluate.py [--rows 1000000] [--repeat 5]

numexpr runs on one thread (numexpr.set_num_threads(1)), as evaluate does. Each
time is the best of --repeat runs, in processor time (which other processes on
a busy machine do not inflate); the ratios are evaluate's time over the other
tool's.
"""

import argparse
import time

import numexpr
import numpy as np

import formula_engine

# Each workload: the engine's formula, numexpr's expression, NumPy's function.
WORKLOADS = [
    ("simple", "y = a*b + c/d - sqrt(e)", "a*b + c/d - sqrt(e)",
     lambda t: t["a"] * t["b"] + t["c"] / t["d"] - np.sqrt(t["e"])),
    ("conditional", "y = if(a > b, a - b, b * c)", "where(a > b, a - b, b * c)",
     lambda t: np.where(t["a"] > t["b"], t["a"] - t["b"], t["b"] * t["c"])),
]


def best_of(repeat, run):
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        run()
        best = min(best, time.process_time() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()

    numexpr.set_num_threads(1)
    random = np.random.default_rng(1)
    rows = arguments.rows
    # Positive divisors and roots, so that every tool computes every row.
    table = {name: random.uniform(0.5, 10.0, rows) for name in "abcde"}

    print(f"{rows} rows, best of {arguments.repeat}; numexpr {numexpr.__version__} on 1 thread, "
          f"NumPy {np.__version__}, formula_engine {formula_engine.version()}")
    print(f"{'workload':<12} {'evaluate':>12} {'numexpr':>12} {'numpy':>12} {'ns/row':>8} "
          f"{'/numexpr':>9} {'/numpy':>7}")
    for name, formula, expression, with_numpy in WORKLOADS:
        ours = formula_engine.evaluate(formula, table)
        np.testing.assert_allclose(ours, numexpr.evaluate(expression, local_dict=table), rtol=1e-15)
        np.testing.assert_allclose(ours, with_numpy(table), rtol=1e-15)
        evaluate_time = best_of(arguments.repeat, lambda: formula_engine.evaluate(formula, table))
        numexpr_time = best_of(arguments.repeat, lambda: numexpr.evaluate(expression, local_dict=table))
        numpy_time = best_of(arguments.repeat, lambda: with_numpy(table))
        print(f"{name:<12} {evaluate_time * 1e3:>10.1f}ms {numexpr_time * 1e3:>10.1f}ms "
              f"{numpy_time * 1e3:>10.1f}ms {evaluate_time / rows * 1e9:>8.1f} "
              f"{evaluate_time / numexpr_time:>9.2f} {evaluate_time / numpy_time:>7.2f}")


if __name__ == "__main__":
    main()

"""formula_engine.evaluate against a loop of Engine.set and Engine.calculate
over the same rows, failing rows under both policies, and bad tables."""

import threading

import numpy as np
import pandas as pd
import pytest

import formula_engine as fe
from formula_engine import ErrorCode, FormulaError, MissingColumnError

FORMULAS = [
    "y = a * b + c / d - sqrt(e)",
    "y = if(a > b, a / c, sqrt(c)) + d * e",
    "y = a ^ b + mod(c, d) - ln(e)",
    "y = sin(a) * cos(b) + atan2(c, d) / e",
]
NAMES = ["a", "b", "c", "d", "e"]


def random_table(rows, seed):
    # Edges often enough that every policy meets failing rows: zero
    # divisors, negative roots and logarithms, huge powers.
    random = np.random.default_rng(seed)
    table = {}
    for name in NAMES:
        column = random.uniform(-10, 10, rows)
        edges = random.integers(0, 6, rows)
        column[edges == 0] = 0.0
        column[edges == 1] = 400.0
        table[name] = column
    return table


def row_by_row(formula, table, **settings):
    """Values and statuses as a client calculating one row at a time gets them."""
    engine = fe.Engine(formula, **settings)
    rows = len(next(iter(table.values())))
    values = np.empty(rows)
    statuses = np.zeros(rows, dtype=np.int32)
    for row in range(rows):
        for name in engine.variables():
            engine.set(name, float(table[name][row]))
        try:
            values[row] = engine.calculate()
        except FormulaError as error:
            values[row] = np.nan
            statuses[row] = int(error.code)
    return values, statuses


@pytest.mark.parametrize("formula", FORMULAS)
@pytest.mark.parametrize("angle", ["degrees", "radians"])
def test_each_row_is_what_set_and_calculate_give(formula, angle):
    table = random_table(2000, seed=14)
    expected_values, expected_statuses = row_by_row(formula, table, angle=angle)
    values, statuses = fe.evaluate(formula, table, angle=angle, errors="nan", return_status=True)
    assert values.dtype == np.float64 and statuses.dtype == np.int32
    np.testing.assert_array_equal(statuses, expected_statuses)
    # Bit for bit, NaN included.
    np.testing.assert_array_equal(values.view(np.uint64), expected_values.view(np.uint64))
    assert (statuses != 0).any() and (statuses == 0).any(), "the table should have failing and good rows"


def test_failing_rows_raise_the_first_rows_error():
    table = {"a": np.array([1.0, 2.0, 3.0, 4.0]), "b": np.array([1.0, -4.0, 0.0, 2.0])}
    with pytest.raises(FormulaError) as caught:
        fe.evaluate("y = a / b + sqrt(b)", table)
    assert caught.value.row == 1
    assert caught.value.code == ErrorCode.INVALID
    assert str(caught.value).startswith("row 1: ")
    values, statuses = fe.evaluate("y = a / b + sqrt(b)", table, errors="nan", return_status=True)
    assert statuses.tolist() == [ErrorCode.NONE, ErrorCode.INVALID, ErrorCode.DIVIDE_BY_ZERO, ErrorCode.NONE]
    assert np.isnan(values[1:3]).all() and values[0] == 2.0 and values[3] == pytest.approx(2 + 2 ** 0.5)


def test_a_result_that_is_no_number_is_a_bad_value():
    table = {"A1": [1.0], "A2": [2.0]}
    values, statuses = fe.evaluate("y = A1:A2", table, errors="nan", return_status=True)
    assert np.isnan(values[0]) and statuses[0] == ErrorCode.BAD_VALUE
    with pytest.raises(FormulaError, match="row 0"):
        fe.evaluate("y = A1:A2", table)


@pytest.mark.parametrize("dtype", [np.int8, np.int32, np.int64, np.uint16, np.bool_, np.float32])
def test_integer_and_other_numeric_columns_convert_to_doubles(dtype):
    a = np.array([7, 1, 0, 5]).astype(dtype)
    b = np.array([2, 2, 3, 1]).astype(dtype)
    values = fe.evaluate("y = a / b", {"a": a, "b": b})
    expected, _ = row_by_row("y = a / b", {"a": a.astype(np.float64), "b": b.astype(np.float64)})
    np.testing.assert_array_equal(values, expected)


def test_dataframes_with_more_columns_and_names_in_any_case():
    frame = pd.DataFrame({"Rate": [0.5, 2.0], "HOURS": np.array([10, 4], dtype=np.int64), "note": ["x", "y"]})
    values = fe.evaluate("pay = rate * hours", frame)
    np.testing.assert_array_equal(values, [5.0, 8.0])
    np.testing.assert_array_equal(fe.evaluate("= 2 + 3", frame), [5.0, 5.0])


@pytest.mark.parametrize("what, data, error, match", [
    ("missing column", {"a": [1.0]}, MissingColumnError, "'b'"),
    ("missing in a frame", pd.DataFrame({"a": [1.0], "c": [2.0]}), MissingColumnError, "variable 'b'"),
    ("different lengths", {"a": [1.0, 2.0], "b": [1.0]}, ValueError, "differ in length"),
    ("not numbers", {"a": ["x"], "b": [1.0]}, TypeError, "'a'"),
    ("text in a frame", pd.DataFrame({"a": ["x"], "b": [1.0]}), TypeError, "'a'"),
    ("two dimensions", {"a": np.ones((2, 2)), "b": np.ones(2)}, ValueError, "one-dimensional"),
    ("not a table", [1.0, 2.0], TypeError, "mapping"),
])
def test_bad_tables_are_clear_errors(what, data, error, match):
    with pytest.raises(error, match=match):
        fe.evaluate("y = a + b", data)


def test_bad_arguments():
    with pytest.raises(FormulaError) as caught:
        fe.evaluate("y = a +", {"a": [1.0]})
    assert caught.value.code == ErrorCode.SYNTAX
    with pytest.raises(ValueError, match="errors"):
        fe.evaluate("y = a", {"a": [1.0]}, errors="ignore")
    with pytest.raises(ValueError, match="angle"):
        fe.evaluate("y = a", {"a": [1.0]}, angle="turns")
    # The row loop fills the arrays it is given, or refuses them: never a copy.
    engine = fe.Engine("y = a")
    for results, statuses in [(np.empty(2, np.float32), np.empty(2, np.int32)),
                              (np.empty(2), np.empty(2, np.int64)),
                              (np.empty(4)[::2], np.empty(2, np.int32))]:
        with pytest.raises(TypeError, match="writeable one-dimensional contiguous"):
            engine._evaluate_rows(["a"], [np.ones(2)], results, statuses)


def test_an_empty_table_gives_no_rows():
    values, statuses = fe.evaluate("y = a * 2", {"a": np.empty(0)}, return_status=True)
    assert values.shape == (0,) and statuses.shape == (0,)


def test_threads_evaluate_at_once_with_their_own_results():
    # Each thread its own formula over the same table; with the interpreter
    # lock released they overlap, and none sees another's results.
    table = random_table(20000, seed=3)
    expected = {f: fe.evaluate(f, table, errors="nan") for f in FORMULAS}
    found = {}

    def run(formula):
        found[formula] = fe.evaluate(formula, table, errors="nan")

    threads = [threading.Thread(target=run, args=(f,)) for f in FORMULAS]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for formula in FORMULAS:
        np.testing.assert_array_equal(found[formula].view(np.uint64), expected[formula].view(np.uint64))


def test_one_engine_shared_by_threads_serves_one_at_a_time():
    engine = fe.Engine("y = a * b")
    table = {"a": np.arange(50000.0), "b": np.full(50000, 2.0)}
    results = []

    def run():
        results.append(engine.evaluate(table))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for values in results:
        np.testing.assert_array_equal(values, np.arange(50000.0) * 2)


def test_other_threads_run_while_evaluate_calculates():
    # The rows are filled in order; another thread can only see them part
    # filled, the first row done and the last not, if it runs during the
    # call, which it can only do when the call gave up the interpreter lock.
    rows = 1_000_000
    table = random_table(rows, seed=8)
    engine = fe.Engine(FORMULAS[0])
    names = engine.variables()
    arrays = [table[name] for name in names]
    results = np.empty(rows)
    statuses = np.full(rows, -1, dtype=np.int32)
    seen_part_filled = threading.Event()
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            if statuses[0] != -1 and statuses[-1] == -1:
                seen_part_filled.set()
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        engine._evaluate_rows(names, arrays, results, statuses)
    finally:
        stop.set()
        watcher.join()
    assert seen_part_filled.is_set()

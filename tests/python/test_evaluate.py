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


# Columns read in place, and columns converted a chunk at a time while the
# rows are calculated: either way the call runs without the interpreter lock.
LOCK_FREE_COLUMNS = [
    ("float64", lambda column: column),
    ("int32", lambda column: column.astype(np.int32)),
    ("strided float64", lambda column: np.repeat(column, 2)[::2]),
]


@pytest.mark.parametrize("what, shape", LOCK_FREE_COLUMNS, ids=[c[0] for c in LOCK_FREE_COLUMNS])
def test_other_threads_run_while_evaluate_calculates(what, shape):
    # The rows are filled in order; another thread can only see them part
    # filled, the first row done and the last not, if it runs during the
    # call, which it can only do when the call gave up the interpreter lock.
    rows = 1_000_000
    table = random_table(rows, seed=8)
    engine = fe.Engine(FORMULAS[0])
    names = engine.variables()
    arrays = [shape(table[name]) for name in names]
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


# Every element type the row loop reads, with values at the edges of each:
# the result must be the one of the same numbers as float64 columns, over
# more rows than one chunk (and not a multiple of it).
CHUNKED_ROWS = 40_000
DTYPE_EDGES = [
    (np.int8, [-128, 127, 0, -1]),
    (np.int16, [-32768, 32767, 1, -2]),
    (np.int32, [-(2 ** 31), 2 ** 31 - 1, 3, -4]),
    (np.int64, [-(2 ** 63), 2 ** 63 - 1, 2 ** 53 + 1, -5]),
    (np.uint8, [0, 255, 1, 7]),
    (np.uint16, [0, 65535, 2, 9]),
    (np.uint32, [0, 2 ** 32 - 1, 3, 11]),
    (np.uint64, [0, 2 ** 64 - 1, 2 ** 53 + 1, 13]),
    (np.float32, [np.float32(1e-45), np.float32(3.4e38), -0.0, np.float32(0.1)]),
    (np.bool_, [True, False, True, True]),
    (np.float16, [65504, -0.5, 0.1, 6e-8]),
    (np.dtype(">f8"), [1e308, -2.5, 5e-324, 0.1]),
    (np.dtype(">i4"), [-(2 ** 31), 2 ** 31 - 1, 5, -6]),
]


@pytest.mark.parametrize("dtype, edges", DTYPE_EDGES, ids=lambda v: str(np.dtype(v)) if not isinstance(v, list) else "")
def test_every_numeric_type_gives_what_its_float64_values_give(dtype, edges):
    random = np.random.default_rng(21)
    a = np.resize(np.array(edges, dtype=dtype), CHUNKED_ROWS)
    random.shuffle(a)
    b = np.resize(np.array(edges[::-1], dtype=dtype), CHUNKED_ROWS)
    formula = "y = a / b + a * 3 - sqrt(b)"
    values, statuses = fe.evaluate(formula, {"a": a, "b": b}, errors="nan", return_status=True)
    as_doubles = {"a": a.astype(np.float64), "b": b.astype(np.float64)}
    expected_values, expected_statuses = fe.evaluate(formula, as_doubles, errors="nan", return_status=True)
    np.testing.assert_array_equal(statuses, expected_statuses)
    np.testing.assert_array_equal(values.view(np.uint64), expected_values.view(np.uint64))
    # The first rows once more through set and calculate.
    head = {name: column[:8] for name, column in as_doubles.items()}
    by_rows, by_row_statuses = row_by_row(formula, head)
    np.testing.assert_array_equal(statuses[:8], by_row_statuses)
    np.testing.assert_array_equal(values[:8].view(np.uint64), by_rows.view(np.uint64))


def _unaligned(values):
    # float64 values one byte past an aligned address.
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    raw[1:] = values.view(np.uint8)
    return np.frombuffer(raw.data, dtype=np.float64, offset=1)


_BASE = np.random.default_rng(4).uniform(-10, 10, 3 * CHUNKED_ROWS)

# Views whose rows are not next to each other, or not where a double may be
# read: each must give what a contiguous copy of it gives.
VIEWS = [
    ("every second row", lambda: _BASE[::2]),
    ("reversed", lambda: _BASE[::-1]),
    ("a column of a C-ordered 2-D array", lambda: _BASE.reshape(-1, 3)[:, 1]),
    ("a strided int32 view", lambda: (_BASE * 100).astype(np.int32)[::3]),
    ("a reversed float32 view", lambda: _BASE.astype(np.float32)[::-2]),
    ("unaligned float64", lambda: _unaligned(_BASE[:CHUNKED_ROWS + 7])),
    ("a frame's column over a 2-D array", lambda: pd.DataFrame(_BASE.reshape(-1, 3), copy=False)[2]),
]


@pytest.mark.parametrize("what, view", VIEWS, ids=[v[0] for v in VIEWS])
def test_views_give_what_their_contiguous_copies_give(what, view):
    a = view()
    b = np.resize(_BASE[::-7], len(a))
    table = {"a": a, "b": b}
    copies = {"a": np.ascontiguousarray(np.asarray(a), dtype=np.float64), "b": b}
    formula = "y = a * b + sqrt(a)"
    values, statuses = fe.evaluate(formula, table, errors="nan", return_status=True)
    expected_values, expected_statuses = fe.evaluate(formula, copies, errors="nan", return_status=True)
    np.testing.assert_array_equal(np.asarray(statuses), expected_statuses)
    np.testing.assert_array_equal(np.asarray(values).view(np.uint64), expected_values.view(np.uint64))


# Tables whose columns the row loop must get as they are, never as whole
# copies: each case makes the table and the array whose memory each column
# must be.
def _frame_over(base):
    return pd.DataFrame(base, columns=["a", "b", "c"], copy=False)


_GRID = np.arange(30_000.0).reshape(-1, 3)
_INT_GRID = np.arange(30_000, dtype=np.int32).reshape(-1, 3)
_INT8 = np.arange(10_000).astype(np.int8)
_FRAME = pd.DataFrame({"a": _GRID[:, 0], "b": _GRID[:, 1]})
IN_PLACE = [
    ("float64 arrays", lambda: ({"a": _GRID[:, 0], "b": _GRID[:, 2]}, {"a": _GRID, "b": _GRID})),
    ("int8 and strided arrays", lambda: ({"a": _INT8, "b": _GRID[:, 1]}, {"a": _INT8, "b": _GRID})),
    ("float64 Series", lambda: ({"a": pd.Series(_GRID[:, 0]), "b": pd.Series(_INT8)}, {"a": _GRID, "b": _INT8})),
    ("a float64 frame over a 2-D array", lambda: (_frame_over(_GRID), dict.fromkeys("abc", _GRID))),
    ("an int32 frame over a 2-D array", lambda: (_frame_over(_INT_GRID), dict.fromkeys("abc", _INT_GRID))),
    # pandas keeps a frame made of a dict as one block of its own.
    ("a frame of float64 columns", lambda: (_FRAME, dict.fromkeys("ab", _FRAME._mgr.blocks[0].values))),
]


@pytest.mark.parametrize("what, make", IN_PLACE, ids=[c[0] for c in IN_PLACE])
def test_columns_reach_the_row_loop_without_copies(what, make):
    table, owners = make()
    names = list(owners)
    for name, array in zip(names, fe._columns_of(table, names)):
        assert np.shares_memory(array, owners[name]), f"{what}: the column {name!r} was copied"


LABELLED = [
    ("a frame with text labels", lambda a, b, index: pd.DataFrame({"a": a, "b": b}, index=index), ["p", "q", "r", "s"]),
    ("a frame with integer labels", lambda a, b, index: pd.DataFrame({"a": a, "b": b}, index=index), [40, 30, 20, 10]),
    ("a frame with dates", lambda a, b, index: pd.DataFrame({"a": a, "b": b}, index=index),
     pd.date_range("2030-01-01", periods=4)),
    ("Series of one index", lambda a, b, index: {"a": pd.Series(a, index=index), "b": pd.Series(b, index=index)},
     ["w", "x", "y", "z"]),
    ("a Series and an array", lambda a, b, index: {"a": pd.Series(a, index=index), "b": b}, [7, 5, 3, 1]),
]


@pytest.mark.parametrize("what, make, index", LABELLED, ids=[c[0] for c in LABELLED])
def test_pandas_results_keep_the_index_and_errors_name_the_label(what, make, index):
    index = pd.Index(index)
    a = np.array([1.0, 2.0, 3.0, 4.0])
    b = np.array([2.0, 4.0, 0.0, 8.0])
    data = make(a, b, index)
    values, statuses = fe.evaluate("a / b", data, errors="nan", return_status=True)
    for result in (values, statuses):
        assert isinstance(result, pd.Series), type(result)
        assert result.index.equals(index), result.index
    np.testing.assert_array_equal(values.to_numpy(), fe.evaluate("a / b", {"a": a, "b": b}, errors="nan"))
    assert statuses.tolist() == [0, 0, ErrorCode.DIVIDE_BY_ZERO, 0]
    with pytest.raises(FormulaError) as caught:
        fe.evaluate("a / b", data)
    label = index[2]
    assert caught.value.row == label, caught.value.row
    assert str(caught.value).startswith(f"row {label!r}: " if isinstance(label, str) else f"row {label}: ")


def test_series_of_different_indexes_are_refused():
    a = pd.Series([1.0, 2.0], index=[0, 1])
    b = pd.Series([3.0, 4.0], index=[1, 0])
    with pytest.raises(ValueError, match="different indexes"):
        fe.evaluate("a + b", {"a": a, "b": b})


def test_arrays_give_arrays_and_positions_in_errors():
    values = fe.evaluate("a * 2", {"a": [1.0, 2.0]})
    assert type(values) is np.ndarray
    with pytest.raises(FormulaError) as caught:
        fe.evaluate("a / b", {"a": np.ones(3), "b": np.array([1.0, 1.0, 0.0])})
    assert caught.value.row == 2 and str(caught.value).startswith("row 2: ")


# An expression without a target is calculated as the statement "y = ..."
# is; its errors are placed in the text as given, 4 characters ("y = ")
# before the statement's.
EXPRESSIONS = [
    "a*b + sin(c)",
    "if(a > b, a - b, b*c)",
    "2 + 3",
    "sqrt(a) / (b - 1)",
]


@pytest.mark.parametrize("expression", EXPRESSIONS)
def test_an_expression_is_its_statement_with_a_target(expression):
    table = random_table(3000, seed=9)
    values, statuses = fe.evaluate(expression, table, errors="nan", return_status=True)
    expected_values, expected_statuses = fe.evaluate("y = " + expression, table, errors="nan", return_status=True)
    np.testing.assert_array_equal(statuses, expected_statuses)
    np.testing.assert_array_equal(values.view(np.uint64), expected_values.view(np.uint64))


@pytest.mark.parametrize("expression, table", [
    ("a * (b", {"a": [1.0], "b": [1.0]}),            # does not compile
    ("a +", {"a": [1.0]}),                           # does not compile
    ("a / b", {"a": [1.0, 2.0], "b": [1.0, 0.0]}),  # row 1 divides by zero
    ("sqrt(a) * 2", {"a": [4.0, -1.0]}),            # row 1 has no root
])
def test_an_expressions_errors_are_placed_in_its_own_text(expression, table):
    errors = []
    for text in (expression, "y = " + expression):
        with pytest.raises(FormulaError) as caught:
            fe.evaluate(text, table)
        errors.append(caught.value)
    bare, statement = errors
    assert (bare.code, bare.message, bare.token, bare.row) == \
        (statement.code, statement.message, statement.token, statement.row)
    assert statement.position > 4
    assert (bare.position, bare.offset) == (statement.position - 4, statement.offset - 4)


# A text that compiles neither as a statement nor as an expression: the error
# of the reading that got further, at its place in the text as given.
NEITHER = [
    ("y = (a", 5, "'(' is never closed"),                     # the statement got further
    ("y = a = b", 7, "unexpected '=' after 'a'"),             # the statement got further
    ("a + = b", 5, "unexpected '=' after '+'"),               # the expression got further
    ("a b +", 6, "expected an operand after '+'"),            # no '=': an expression
    ("(a", 1, "'(' is never closed"),                         # no '=': an expression
]


@pytest.mark.parametrize("text, position, message", NEITHER)
def test_a_text_that_is_neither_reports_the_reading_that_got_further(text, position, message):
    with pytest.raises(FormulaError) as caught:
        fe.evaluate(text, {"a": [1.0], "b": [1.0], "a b": [1.0]})
    assert caught.value.code == ErrorCode.SYNTAX
    assert (caught.value.position, caught.value.offset) == (position, position), str(caught.value)
    assert caught.value.message.startswith(message), caught.value.message

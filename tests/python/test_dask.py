"""formula_engine.dask.evaluate on a cluster of worker processes and on
threads gives what one process gives for the same table, and names a
failing row by its index label and partition."""

import os
import pathlib

import numpy as np
import pandas as pd
import pytest

import formula_engine as fe
import formula_engine.dask

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

# The cluster's own machinery (tornado) warns of its deprecated calls.
# Computing on threads while the cluster's client is open is meant here.
pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning"),
              pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler:UserWarning")]

FORMULA = "y = if(a > b, a / c, sqrt(c)) + d"


@pytest.fixture(scope="module")
def client():
    # The workers are new interpreters: they find the module the way this
    # one did, through PYTHONPATH set before the cluster starts.
    package_root = str(pathlib.Path(fe.__file__).resolve().parent.parent)
    paths = [package_root] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join(dict.fromkeys(paths))
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def table(rows):
    random = np.random.default_rng(5)
    frame = pd.DataFrame({name: random.uniform(-5, 5, rows) for name in "abcd"})
    frame.loc[::7, "c"] = 0.0  # some rows divide by zero
    frame["d"] = random.integers(-3, 3, rows)  # an integer column
    return frame


def test_partitions_on_workers_give_the_single_process_result(client):
    frame = table(10000)
    lazy = fe.dask.evaluate(FORMULA, dd.from_pandas(frame, npartitions=6), errors="nan", name="y")
    result = lazy.compute()
    expected = fe.evaluate(FORMULA, frame, errors="nan")
    assert result.name == "y"
    assert result.index.equals(frame.index)
    np.testing.assert_array_equal(result.to_numpy().view(np.uint64), expected.view(np.uint64))
    assert np.isnan(expected).any() and not np.isnan(expected).all()
    # The partitions ran in the worker processes, not here.
    ran_on = client.run(lambda: "formula_engine._core" in __import__("sys").modules)
    assert len(ran_on) == 2 and all(ran_on.values())


def test_a_failing_row_raises_on_the_client(client):
    frame = table(1000)
    lazy = fe.dask.evaluate(FORMULA, dd.from_pandas(frame, npartitions=3))
    with pytest.raises(fe.FormulaError) as caught:
        lazy.compute()
    # The first failing row of some partition: a zero divisor or a negative root.
    assert caught.value.code in (fe.ErrorCode.DIVIDE_BY_ZERO, fe.ErrorCode.INVALID)
    assert caught.value.row is not None


def test_bad_formulas_and_missing_columns_fail_before_any_work():
    frame = dd.from_pandas(table(100), npartitions=2)
    with pytest.raises(fe.FormulaError):
        fe.dask.evaluate("y = a +", frame)
    with pytest.raises(fe.MissingColumnError, match="'q'"):
        fe.dask.evaluate("y = a + q", frame)
    with pytest.raises(TypeError, match="'note'"):
        fe.dask.evaluate("y = a + note", dd.from_pandas(table(100).assign(note="x"), npartitions=2))
    with pytest.raises(ValueError, match="errors"):
        fe.dask.evaluate("y = a", frame, errors="skip")



def compute(lazy, where, request):
    """lazy computed on threads of this process or on the cluster of worker processes."""
    if where == "threads":
        return dask.compute(*lazy, scheduler="threads") if isinstance(lazy, tuple) else lazy.compute(
            scheduler="threads")
    cluster = request.getfixturevalue("client")
    return tuple(cluster.compute(list(lazy), sync=True)) if isinstance(lazy, tuple) else cluster.compute(
        lazy, sync=True)


WHERE = ["threads", "processes"]


@pytest.mark.parametrize("where", WHERE)
def test_expressions_statuses_and_the_index(where, request):
    frame = table(3000)
    frame.index = pd.Index([f"r{row:05d}" for row in range(len(frame))])
    lazy = dd.from_pandas(frame, npartitions=4)
    expression = "if(a > b, a / c, sqrt(c)) + d"
    values, statuses = compute(fe.dask.evaluate(expression, lazy, errors="nan", return_status=True, name="y"),
                               where, request)
    expected_values, expected_statuses = fe.evaluate(expression, frame, errors="nan", return_status=True)
    assert values.name == "y"
    for result, expected in ((values, expected_values), (statuses, expected_statuses)):
        assert result.index.equals(frame.index)
        np.testing.assert_array_equal(result.to_numpy(), expected.to_numpy())
    assert (expected_statuses != 0).any() and (expected_statuses == 0).any()


# One failing row (a zero divisor) at each place: the error names its label
# and its partition, on threads and on worker processes alike.
FAILING = [("the first row", 0), ("a middle row", 1234), ("the last row", 2999)]


@pytest.mark.parametrize("where", WHERE)
@pytest.mark.parametrize("what, position", FAILING, ids=[f[0] for f in FAILING])
def test_a_failing_row_is_named_by_its_label_and_partition(what, position, where, request):
    rows = 3000
    random = np.random.default_rng(6)
    frame = pd.DataFrame({"a": random.uniform(1, 2, rows), "b": random.uniform(1, 2, rows)},
                         index=pd.Index(np.arange(rows) * 10 + 7))  # labels that are no positions
    frame.iloc[position, frame.columns.get_loc("b")] = 0.0
    lazy = dd.from_pandas(frame, npartitions=5)
    label = frame.index[position]
    partition = next(number for number in range(lazy.npartitions)
                     if label in lazy.get_partition(number).index.compute(scheduler="sync"))
    with pytest.raises(fe.FormulaError) as caught:
        compute(fe.dask.evaluate("a / b", lazy), where, request)
    error = caught.value
    assert (error.code, error.row, error.partition) == (fe.ErrorCode.DIVIDE_BY_ZERO, label, partition), str(error)
    assert str(error).startswith(f"partition {partition}, row {label}: "), str(error)
    with pytest.raises(fe.FormulaError) as in_pandas:
        fe.evaluate("a / b", frame)
    assert (in_pandas.value.row, in_pandas.value.partition) == (label, None)


def test_the_former_order_warns_and_gives_the_same():
    frame = dd.from_pandas(table(500), npartitions=2)
    with pytest.warns(DeprecationWarning, match="formula first"):
        former = fe.dask.evaluate(frame, FORMULA, errors="nan")
    current = fe.dask.evaluate(FORMULA, frame, errors="nan")
    np.testing.assert_array_equal(former.compute(scheduler="sync").to_numpy(),
                                  current.compute(scheduler="sync").to_numpy())

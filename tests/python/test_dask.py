"""formula_engine.dask.evaluate on a cluster of worker processes gives what
one process gives for the same table."""

import os
import pathlib

import numpy as np
import pandas as pd
import pytest

import formula_engine as fe
import formula_engine.dask

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

# The cluster's own machinery (tornado) warns of its deprecated calls.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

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
    lazy = fe.dask.evaluate(dd.from_pandas(frame, npartitions=6), FORMULA, errors="nan", name="y")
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
    lazy = fe.dask.evaluate(dd.from_pandas(frame, npartitions=3), FORMULA)
    with pytest.raises(fe.FormulaError) as caught:
        lazy.compute()
    # The first failing row of some partition: a zero divisor or a negative root.
    assert caught.value.code in (fe.ErrorCode.DIVIDE_BY_ZERO, fe.ErrorCode.INVALID)
    assert caught.value.row is not None


def test_bad_formulas_and_missing_columns_fail_before_any_work():
    frame = dd.from_pandas(table(100), npartitions=2)
    with pytest.raises(fe.FormulaError):
        fe.dask.evaluate(frame, "y = a +")
    with pytest.raises(fe.MissingColumnError, match="'q'"):
        fe.dask.evaluate(frame, "y = a + q")

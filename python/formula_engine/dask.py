"""Evaluation over Dask DataFrames, partition by partition.

    import dask.dataframe as dd
    import formula_engine.dask

    frame = dd.read_parquet("measurements/")
    frame["y"] = formula_engine.dask.evaluate(frame, "y = a * b + c / d - sqrt(e)")
    frame.to_parquet("results/")

Each partition is evaluated by formula_engine.evaluate on the worker that
holds it. What travels to the workers is the formula's text and the settings,
never an engine: each worker compiles the formula once per partition, so the
workers need only formula_engine importable (installed, or on PYTHONPATH
when the cluster starts).
"""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

import formula_engine


def _evaluate_partition(frame: pd.DataFrame, formula: str, angle: str, names: str, errors: str,
                        name: str) -> pd.Series:
    values = formula_engine.evaluate(formula, frame, angle=angle, names=names, errors=errors)
    return pd.Series(values, index=frame.index, name=name)


def evaluate(frame: Any, formula: str, *, angle: str = "degrees", names: str = "mathematical",
             errors: str = "raise", name: str = "result") -> Any:
    """The formula over every row of a Dask DataFrame: a lazy Dask Series of
    float64 named name, with the frame's index and partitions.

    The arguments are those of formula_engine.evaluate. The formula is
    compiled here once, so that a formula that does not compile or a
    variable without a column fails at once rather than on a worker.
    """
    engine = formula_engine.Engine(formula, angle=angle, names=names)
    columns = [str(column) for column in frame.columns]
    formula_engine._columns_of(pd.DataFrame({c: np.empty(0) for c in columns}), engine.variables())
    meta = pd.Series(np.empty(0, dtype=np.float64), name=name)
    return frame.map_partitions(_evaluate_partition, formula, angle, names, errors, name, meta=meta)

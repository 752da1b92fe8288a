"""Evaluation over Dask DataFrames, partition by partition.

    import dask.dataframe as dd
    import formula_engine.dask

    frame = dd.read_parquet("measurements/")
    frame["y"] = formula_engine.dask.evaluate("a * b + c / d - sqrt(e)", frame)
    frame.to_parquet("results/")

Each partition is evaluated by formula_engine.evaluate on the worker that
holds it. What travels to the workers is the formula's text and the settings,
never an engine: each worker compiles the formula once per partition, so the
workers need only formula_engine importable (installed, or on PYTHONPATH
when the cluster starts). A failing row raises FormulaError with the row's
index label (row) and its partition's number (partition).
"""

from __future__ import annotations

import warnings
from typing import Any, Literal, overload

import numpy as np
import pandas as pd

import formula_engine

Errors = Literal["raise", "nan"]


def _evaluate_partition(part: pd.DataFrame, formula: str, angle: str, names: str, errors: Errors,
                        return_status: bool, name: str,
                        partition_info: dict[str, Any] | None = None) -> pd.Series | pd.DataFrame:
    # Dask hands partition_info (the partition's number) to a function that takes it.
    try:
        result = formula_engine.evaluate(formula, part, angle=angle, names=names, errors=errors,
                                         return_status=return_status)
    except formula_engine.FormulaError as error:
        if error.row is None or partition_info is None:
            raise
        raise formula_engine.FormulaError(int(error.code), error.message, error.position, error.offset,
                                          error.token, row=error.row,
                                          partition=partition_info["number"]) from None
    if return_status:
        values, statuses = result
        return pd.DataFrame({"value": values, "status": statuses}, index=part.index)
    return result.rename(name)


@overload
def evaluate(formula: str, frame: Any, *, angle: str = ..., names: str = ..., errors: Errors = ...,
             return_status: Literal[False] = ..., name: str = ...) -> Any: ...
@overload
def evaluate(formula: str, frame: Any, *, angle: str = ..., names: str = ..., errors: Errors = ...,
             return_status: Literal[True], name: str = ...) -> tuple[Any, Any]: ...


def evaluate(formula: str, frame: Any, *, angle: str = "degrees", names: str = "mathematical",
             errors: Errors = "raise", return_status: bool = False, name: str = "result") -> Any:
    """The formula over every row of a Dask DataFrame: a lazy Dask Series of
    float64 named name, with the frame's index and partitions.

    The arguments and options are those of formula_engine.evaluate, in its
    order; with return_status=True the answer is (values, statuses), two
    lazy Series of one computation (dask.compute(values, statuses) runs it
    once), statuses of int32 ErrorCode numbers. A failing row raises, when
    computed, FormulaError whose row is the row's index label and whose
    partition is its partition's number.

    The formula is compiled here once, and checked against the frame's
    columns and their types, so that a formula that does not compile, a
    variable without a column or a column without numbers fails at once
    rather than on a worker.

    evaluate(frame, formula), the former order, still works and warns
    (DeprecationWarning).
    """
    if isinstance(frame, str) and not isinstance(formula, str):
        warnings.warn("formula_engine.dask.evaluate(frame, formula) is deprecated: give the formula first, "
                      "as to formula_engine.evaluate", DeprecationWarning, stacklevel=2)
        formula, frame = frame, formula
    # The frame's empty model partition through the whole path: the formula,
    # the columns, their types and the options are checked on the client.
    formula_engine.evaluate(formula, _model_of(frame), angle=angle, names=names, errors=errors,
                            return_status=return_status)
    arguments = (formula, angle, names, errors, return_status, name)
    if not return_status:
        meta = pd.Series(np.empty(0, dtype=np.float64), name=name)
        return frame.map_partitions(_evaluate_partition, *arguments, meta=meta)
    meta = pd.DataFrame({"value": np.empty(0, dtype=np.float64), "status": np.empty(0, dtype=np.int32)})
    both = frame.map_partitions(_evaluate_partition, *arguments, meta=meta)
    return both["value"].rename(name), both["status"]


def _model_of(frame: Any) -> pd.DataFrame:
    # A Dask DataFrame's _meta is an empty pandas frame of its columns and types.
    model = getattr(frame, "_meta", None)
    if isinstance(model, pd.DataFrame):
        return model
    return pd.DataFrame({str(column): np.empty(0) for column in frame.columns})

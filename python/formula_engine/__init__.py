"""The formula engine for Python: compile a formula statement, give its
variables values, calculate it, rearrange it for another variable, and
evaluate it over whole columns of a table.

    >>> import formula_engine as fe
    >>> engine = fe.Engine("y = a * x + b")
    >>> engine.set("a", 2); engine.set("x", 3); engine.set("b", 1)
    >>> engine.calculate()
    7.0
    >>> fe.evaluate("y = a / b", {"a": [1, 2], "b": [4, 8]})
    array([0.25, 0.25])

Errors of the engine are FormulaError (code, message, position, token). An
Engine serves one thread at a time (a second thread waits for it); evaluate
gives up the interpreter lock while it calculates, so evaluations on several
threads run at once. formula_engine.dask evaluates over Dask DataFrames.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Literal

import numpy as np

from .errors import ErrorCode, FormulaError, MissingColumnError
from . import _core

__all__ = ["Engine", "ErrorCode", "FormulaError", "MissingColumnError", "evaluate", "version"]

version = _core.version

Errors = Literal["raise", "nan"]


class Engine(_core.Engine):
    """One formula engine: one compiled formula, the values of its variables,
    a name set and an angle mode.

    Engine(formula=None, *, angle="degrees", names="mathematical") sets the
    settings, then compiles formula when one is given.
    """

    def __init__(self, formula: str | None = None, *, angle: str = "degrees",
                 names: str = "mathematical") -> None:
        super().__init__()
        self.name_set = names
        self.angle_mode = angle
        if formula is not None:
            self.compile(formula)

    def evaluate(self, data: Any, *, errors: Errors = "raise",
                 return_status: bool = False) -> np.ndarray | tuple[np.ndarray, np.ndarray]:
        """The held formula over every row of data; see formula_engine.evaluate."""
        if errors not in ("raise", "nan"):
            raise ValueError(f"errors is 'raise' or 'nan', not {errors!r}")
        names = self.variables()
        arrays = _columns_of(data, names)
        rows = len(arrays[0]) if arrays else _length_of(data)
        results = np.empty(rows, dtype=np.float64)
        statuses = np.empty(rows, dtype=np.int32)
        self._evaluate_rows(names, arrays, results, statuses)
        if errors == "raise":
            failing = np.flatnonzero(statuses)
            if failing.size:
                self._raise_row(names, arrays, int(failing[0]), int(statuses[failing[0]]))
        return (results, statuses) if return_status else results

    def _raise_row(self, names: list[str], arrays: list[np.ndarray], row: int, status: int) -> None:
        # The row once more through set and calculate, for the engine's own
        # message and place.
        for name, array in zip(names, arrays):
            self.set(name, float(array[row]))
        try:
            self.calculate()
        except FormulaError as error:
            raise FormulaError(int(error.code), error.message, error.position, error.offset,
                               error.token, row=row) from None
        raise FormulaError(status, "the result is not a number", row=row)


def evaluate(formula: str, data: Any, *, angle: str = "degrees", names: str = "mathematical",
             errors: Errors = "raise",
             return_status: bool = False) -> np.ndarray | tuple[np.ndarray, np.ndarray]:
    """The formula's value for every row of a table, as a float64 array.

    data maps each variable of the formula to a column: a dict of NumPy
    arrays (or sequences), or a pandas DataFrame; other columns are ignored.
    Names match as the engine matches them, without regard to ASCII case.
    Columns of integers or booleans convert to float64; every row gives what
    Engine.set and Engine.calculate give for it.

    errors="raise" raises the FormulaError of the first failing row (its row
    attribute says which); errors="nan" gives NaN for each failing row.
    return_status=True returns (values, statuses) with statuses an int32
    array of ErrorCode numbers, 0 for each row that succeeded.

    Raises FormulaError when the formula does not compile,
    MissingColumnError (a KeyError) for a variable without a column, and
    ValueError for columns of different lengths. The interpreter lock is
    released while the rows are calculated.
    """
    engine = Engine(formula, angle=angle, names=names)
    return engine.evaluate(data, errors=errors, return_status=return_status)


def _length_of(data: Any) -> int:
    # A formula without variables still has one value per row of the table.
    if hasattr(data, "index") and hasattr(data, "columns"):
        return len(data.index)
    lengths = {len(np.asarray(column)) for column in data.values()}
    if len(lengths) > 1:
        raise ValueError(f"the columns differ in length: {sorted(lengths)}")
    return lengths.pop() if lengths else 0


def _columns_of(data: Any, names: list[str]) -> list[np.ndarray]:
    """One contiguous float64 array per name, from a mapping or a DataFrame."""
    if not isinstance(data, Mapping) and not (hasattr(data, "columns") and hasattr(data, "__getitem__")):
        raise TypeError(f"data is a mapping of names to arrays or a pandas DataFrame, not {type(data).__name__}")
    # Labels by their text, so that a frame's labels of other types match too.
    labels = {str(label): label for label in (data.columns if hasattr(data, "columns") else data.keys())}
    keys = list(labels)
    folded: dict[str, str] = {}
    for key in keys:
        folded.setdefault(_fold(key), key)
    arrays = []
    lengths: dict[str, int] = {}
    for name in names:
        key = name if name in labels else folded.get(_fold(name))
        if key is None:
            raise MissingColumnError(name, keys)
        array = _float_column(data[labels[key]], key)
        arrays.append(array)
        lengths[key] = len(array)
    if len(set(lengths.values())) > 1:
        shown = ", ".join(f"{key!r}: {length}" for key, length in lengths.items())
        raise ValueError(f"the columns differ in length ({shown})")
    return arrays


def _fold(name: str) -> str:
    # The engine folds ASCII letters only.
    return name.translate(_ASCII_LOWER)


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _float_column(column: Any, key: str) -> np.ndarray:
    if hasattr(column, "to_numpy"):
        try:
            array = column.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError) as error:
            raise TypeError(f"the column {key!r} does not hold numbers: {error}") from None
    else:
        array = np.asarray(column)
    if array.ndim != 1:
        raise ValueError(f"the column {key!r} is not one-dimensional (shape {array.shape})")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"the column {key!r} does not hold numbers (dtype {array.dtype})")
    return np.ascontiguousarray(array, dtype=np.float64)

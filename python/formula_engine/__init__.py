"""The formula engine for Python: compile a formula statement, give its
variables values, calculate it, rearrange it for another variable, and
evaluate it over whole columns of a table.

    >>> import formula_engine as fe
    >>> engine = fe.Engine("y = a * x + b")
    >>> engine.set("a", 2); engine.set("x", 3); engine.set("b", 1)
    >>> engine.calculate()
    7.0
    >>> fe.evaluate("a / b", {"a": [1, 2], "b": [4, 8]})
    array([0.25, 0.25])

Errors of the engine are FormulaError (code, message, position, token). An
Engine serves one thread at a time (a second thread waits for it); evaluate
gives up the interpreter lock while it calculates, so evaluations on several
threads run at once. formula_engine.dask evaluates over Dask DataFrames.
"""

from __future__ import annotations

from collections.abc import Hashable, Mapping
from typing import TYPE_CHECKING, Any, Literal, Union

import numpy as np

from .errors import ErrorCode, FormulaError, MissingColumnError
from . import _core

__all__ = ["Engine", "ErrorCode", "FormulaError", "MissingColumnError", "evaluate", "version"]

version = _core.version

if TYPE_CHECKING:
    import pandas

Errors = Literal["raise", "nan"]
# A NumPy array for a table of arrays; a pandas Series with the table's index
# for a DataFrame or a table of Series.
Column = Union[np.ndarray, "pandas.Series"]


class Engine(_core.Engine):
    """One formula engine: one compiled formula, the values of its variables,
    a name set and an angle mode.

    Engine(formula=None, *, angle="degrees", names="mathematical") sets the
    settings, then compiles formula when one is given.
    """

    def __init__(self, formula: str | None = None, *, angle: str = "degrees",
                 names: str = "mathematical") -> None:
        super().__init__()
        # Characters put before the text that was given, so that the places
        # of errors can be told in the caller's text: 1 for an expression
        # compiled as "=expression".
        self._prefix = 0
        self.name_set = names
        self.angle_mode = angle
        if formula is not None:
            self.compile(formula)

    def compile(self, text: str) -> None:
        """Compiles one statement ("y = a * b + 1"; "= 2 + 3" has the target
        "result"), replacing the formula and the variables held. On failure
        the engine holds no formula."""
        self._prefix = 0
        super().compile(text)

    def _compile_formula(self, text: str) -> None:
        # A statement, or else an expression, as the formula tool reads what
        # it is given: "a*b + sin(c)" is "= a*b + sin(c)", whose target is
        # "result". When neither reading compiles, the error is the one of
        # the reading that got further, placed in the text as given.
        try:
            self.compile(text)
            return
        except FormulaError as error:
            if error.code != ErrorCode.SYNTAX:
                raise
            statement = error
        try:
            super().compile("=" + text)
            self._prefix = 1
            return
        except FormulaError as error:
            expression = _shifted(error, 1)
        if "=" not in text or expression.position > statement.position:
            raise expression
        raise statement

    def evaluate(self, data: Any, *, errors: Errors = "raise",
                 return_status: bool = False) -> Column | tuple[Column, Column]:
        """The held formula over every row of data; see formula_engine.evaluate."""
        if errors not in ("raise", "nan"):
            raise ValueError(f"errors is 'raise' or 'nan', not {errors!r}")
        names = self.variables()
        arrays = _columns_of(data, names)
        index = _index_of(data, names)
        rows = len(arrays[0]) if arrays else _length_of(data)
        results = np.empty(rows, dtype=np.float64)
        statuses = np.empty(rows, dtype=np.int32)
        self._evaluate_rows(names, arrays, results, statuses)
        if errors == "raise":
            failing = np.flatnonzero(statuses)
            if failing.size:
                row = int(failing[0])
                self._raise_row(names, arrays, row, int(statuses[row]),
                                row if index is None else _label(index[row]))
        if index is not None:
            import pandas

            results = pandas.Series(results, index=index, copy=False)
            statuses = pandas.Series(statuses, index=index, copy=False)
        return (results, statuses) if return_status else results

    def _raise_row(self, names: list[str], arrays: list[np.ndarray], row: int, status: int,
                   label: Hashable) -> None:
        # The row once more through set and calculate, for the engine's own
        # message and place.
        for name, array in zip(names, arrays):
            self.set(name, float(array[row]))
        try:
            self.calculate()
        except FormulaError as error:
            shifted = _shifted(error, self._prefix)
            raise FormulaError(int(error.code), error.message, shifted.position, shifted.offset,
                               error.token, row=label) from None
        raise FormulaError(status, "the result is not a number", row=label)


def evaluate(formula: str, data: Any, *, angle: str = "degrees", names: str = "mathematical",
             errors: Errors = "raise", return_status: bool = False) -> Column | tuple[Column, Column]:
    """The formula's value for every row of a table, as float64.

    formula is a statement ("y = a*b + sin(c)") or an expression
    ("a*b + sin(c)"), as the formula tool takes them. data maps each
    variable of the formula to a column: a dict of NumPy arrays, pandas
    Series or sequences, or a pandas DataFrame; other columns are ignored.
    Names match as the engine matches them, without regard to ASCII case.
    Every row gives what Engine.set and Engine.calculate give for it.

    Columns are not copied: float64 columns are read where they are, and
    columns of other numbers (integers, float32, booleans) or with gaps
    between their rows (a slice with a step, a column of a 2-D array) are
    converted a block of rows at a time while the rows are calculated.

    The result is a NumPy array for a dict of arrays or sequences, and a
    pandas Series with the table's index for a DataFrame or a dict of Series
    (the Series must share one index).

    errors="raise" raises the FormulaError of the first failing row, whose
    row attribute is its index label (its position for arrays);
    errors="nan" gives NaN for each failing row. return_status=True returns
    (values, statuses) with statuses of int32 ErrorCode numbers, 0 for each
    row that succeeded.

    Raises FormulaError when the formula does not compile,
    MissingColumnError (a KeyError) for a variable without a column,
    ValueError for columns of different lengths or Series with different
    indexes, and TypeError for a column that does not hold numbers. The
    interpreter lock is released while the rows are calculated.
    """
    engine = Engine(angle=angle, names=names)
    engine._compile_formula(formula)
    return engine.evaluate(data, errors=errors, return_status=return_status)


def _shifted(error: FormulaError, prefix: int) -> FormulaError:
    """error with its place moved back over prefix characters put before the text."""
    if prefix == 0:
        return error
    position = max(error.position - prefix, 1) if error.position > 0 else 0
    offset = max(error.offset - prefix, 1) if error.offset > 0 else 0
    return FormulaError(int(error.code), error.message, position, offset, error.token, row=error.row)


def _label(label: Any) -> Hashable:
    # A NumPy scalar as the Python value it holds, for messages and pickles.
    return label.item() if isinstance(label, np.generic) else label


def _is_frame(data: Any) -> bool:
    return hasattr(data, "columns") and hasattr(data, "index") and hasattr(data, "__getitem__")


def _is_series(column: Any) -> bool:
    return hasattr(column, "index") and hasattr(column, "to_numpy") and getattr(column, "ndim", 0) == 1


def _length_of(data: Any) -> int:
    # A formula without variables still has one value per row of the table.
    if _is_frame(data):
        return len(data.index)
    lengths = {len(column) if _is_series(column) else len(np.asarray(column)) for column in data.values()}
    if len(lengths) > 1:
        raise ValueError(f"the columns differ in length: {sorted(lengths)}")
    return lengths.pop() if lengths else 0


def _index_of(data: Any, names: list[str]) -> Any:
    """The index the result takes: a DataFrame's, or the one its Series
    columns share; None for a table of arrays."""
    if _is_frame(data):
        return data.index
    keys = _keys_of(data, names) if names else list(data)
    indexes = [data[key].index for key in keys if _is_series(data[key])]
    if not indexes:
        return None
    for index in indexes[1:]:
        if index is not indexes[0] and not index.equals(indexes[0]):
            raise ValueError("the Series of the table have different indexes; evaluate reads rows by "
                             "position, so give Series of one index (align them first)")
    return indexes[0]


def _keys_of(data: Any, names: list[str]) -> list[Any]:
    """The key of data that gives each name's column: the name itself, else
    the first whose text folds to the same, as the engine matches names."""
    if not isinstance(data, Mapping) and not _is_frame(data):
        raise TypeError(f"data is a mapping of names to arrays or a pandas DataFrame, not {type(data).__name__}")
    # Labels by their text, so that a frame's labels of other types match too.
    labels = {str(label): label for label in (data.columns if _is_frame(data) else data.keys())}
    folded: dict[str, str] = {}
    for key in labels:
        folded.setdefault(_fold(key), key)
    keys = []
    for name in names:
        key = name if name in labels else folded.get(_fold(name))
        if key is None:
            raise MissingColumnError(name, list(labels))
        keys.append(labels[key])
    return keys


def _columns_of(data: Any, names: list[str]) -> list[np.ndarray]:
    """One one-dimensional numeric array per name, from a mapping or a
    DataFrame: the column's own memory wherever its type is one the row loop
    reads."""
    arrays = []
    lengths: dict[str, int] = {}
    for name, key in zip(names, _keys_of(data, names)):
        array = _numeric_column(data[key], str(key))
        arrays.append(array)
        lengths[str(key)] = len(array)
    if len(set(lengths.values())) > 1:
        shown = ", ".join(f"{key!r}: {length}" for key, length in lengths.items())
        raise ValueError(f"the columns differ in length ({shown})")
    return arrays


def _fold(name: str) -> str:
    # The engine folds ASCII letters only.
    return name.translate(_ASCII_LOWER)


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")

# The types the row loop converts itself, a block at a time (native byte
# order); a column of another kind of number becomes float64 here first.
_READ_IN_LOOP = frozenset(np.dtype(t) for t in (
    np.float64, np.float32, np.int8, np.int16, np.int32, np.int64,
    np.uint8, np.uint16, np.uint32, np.uint64, np.bool_))


def _numeric_column(column: Any, key: str) -> np.ndarray:
    if _is_series(column) and not isinstance(column.dtype, np.dtype):
        # pandas' own types (nullable integers, booleans and floats): their
        # missing values become NaN, which needs a new array.
        try:
            array = column.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError) as error:
            raise TypeError(f"the column {key!r} does not hold numbers: {error}") from None
    elif _is_series(column):
        array = column.to_numpy(copy=False)
    else:
        array = np.asarray(column)
    if array.ndim != 1:
        raise ValueError(f"the column {key!r} is not one-dimensional (shape {array.shape})")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"the column {key!r} does not hold numbers (dtype {array.dtype})")
    if array.dtype not in _READ_IN_LOOP:
        # float16, long double, or numbers of the other byte order.
        array = array.astype(np.float64)
    return array

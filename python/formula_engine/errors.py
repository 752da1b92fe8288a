"""The errors of formula_engine: the engine's own, with its status code, and
the errors of the tables given to evaluate."""

from __future__ import annotations

import enum


class ErrorCode(enum.IntEnum):
    """What went wrong; the numbers are the engine's status codes."""

    NONE = 0
    INVALID = 1
    DIVIDE_BY_ZERO = 2
    OVERFLOW = 3
    MISSING_VARIABLE = 4
    NOT_AVAILABLE = 6
    SYNTAX = 7
    BAD_VALUE = 8
    NOT_INVERTIBLE = 10
    OUT_OF_MEMORY = 11
    SELF_REFERENCE = 12
    NO_FORMULA = 13


class FormulaError(Exception):
    """An error of the engine.

    code: the ErrorCode; message: one line of English; position: the 1-based
    place in characters of the text the failing call was given (0 when the
    error has no place in a text); offset: the same place in bytes of its
    UTF-8; token: the offending token, or ""; row: the row of evaluate's
    table that failed, or None.
    """

    def __init__(self, code: int, message: str, position: int = 0, offset: int = 0,
                 token: str = "", row: int | None = None) -> None:
        super().__init__(message if row is None else f"row {row}: {message}")
        try:
            self.code: ErrorCode | int = ErrorCode(code)
        except ValueError:
            self.code = code
        self.message = message
        self.position = position
        self.offset = offset
        self.token = token
        self.row = row

    def __reduce__(self):
        # So that an error raised on a Dask worker reaches the client whole.
        return (FormulaError, (int(self.code), self.message, self.position, self.offset, self.token, self.row))


class MissingColumnError(KeyError):
    """The table given to evaluate has no column for a variable of the formula.

    name: the variable.
    """

    def __init__(self, name: str, columns: list[str]) -> None:
        super().__init__(name)
        self.name = name
        self.columns = columns

    def __str__(self) -> str:
        shown = ", ".join(repr(c) for c in self.columns[:10])
        more = ", ..." if len(self.columns) > 10 else ""
        return f"no column for the variable {self.name!r} of the formula (the columns are {shown}{more})"

    def __reduce__(self):
        return (MissingColumnError, (self.name, self.columns))

"""The formula engine's C++ core; use the package formula_engine."""

from typing import Optional, Union

import numpy as np
import numpy.typing as npt

Value = Union[None, float, int, str, list["Value"]]

def version() -> str:
    """The C++ library's version, "major.minor.patch"."""

class Engine:
    """One formula engine: one compiled formula, the values of its variables,
    a name set and an angle mode. Operations that fail raise
    formula_engine.FormulaError."""

    angle_mode: str
    """'degrees' (the default), 'radians' or 'grads'."""
    name_set: str
    """'mathematical' or 'spreadsheet'; it cannot change while a formula is held."""

    def __init__(self) -> None: ...
    def compile(self, text: str) -> None:
        """Compiles one statement, replacing the formula and the variables held."""
    def missing(self) -> Optional[str]:
        """The next variable that needs a value before calculate, or None."""
    def set(self, name: str, value: Union[float, int, str]) -> None:
        """Gives a variable a number (a double) or a formula text."""
    def set_int16(self, name: str, value: int) -> None:
        """Gives a variable a 16-bit integer (integer arithmetic that wraps)."""
    def set_int32(self, name: str, value: int) -> None:
        """Gives a variable a 32-bit integer (integer arithmetic that wraps)."""
    def calculate(self) -> Value:
        """The value of the held formula; FormulaError MISSING_VARIABLE when a variable it reads has no value."""
    def solve_for(self, name: str) -> str:
        """The held formula rearranged for name, as a text that compiles.

        Raises FormulaError: NO_FORMULA when no formula is held, INVALID when
        the formula has no variable name."""
    def call(self, builtin: Union[str, int], operand: Value, second: Value = None) -> Value:
        """Applies one builtin, by word or id, to one operand or two."""
    def builtin_id(self, word: str) -> int:
        """The id of a builtin word of either name set, 0 when none has it."""
    def variables(self) -> list[str]:
        """The held formula's variables, the target left out, in the order of the text."""
    def clear(self) -> None:
        """Forgets the formula and every variable; the settings stay."""
    def _evaluate_rows(self, names: list[str], arrays: list[npt.NDArray[np.float64]],
                       results: npt.NDArray[np.float64], statuses: npt.NDArray[np.int32]) -> None: ...

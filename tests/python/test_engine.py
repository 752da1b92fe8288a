"""formula_engine.Engine: each operation, and its errors as FormulaError."""

import pickle

import pytest

import formula_engine as fe
from formula_engine import ErrorCode, FormulaError


@pytest.mark.parametrize("formula, inputs, expected", [
    ("y = a * x + b", [("a", 2), ("x", 3), ("b", 1.5)], 7.5),
    ("= 2 + 3", [], 5.0),
    ("y = a * b", [("a", "q = c + 1"), ("c", 4), ("b", 3)], 15.0),
    ("y = sum(A1:A3)", [("A1", 1), ("A2", 2), ("A3", 3.5)], 6.5),
    ("y = A1:A2", [("A1", 1), ("A2", 2)], [1.0, 2.0]),
    ("y = größe * 2", [("größe", 1.5)], 3.0),
])
def test_fills_in_the_order_asked_and_calculates(formula, inputs, expected):
    engine = fe.Engine(formula)
    for name, value in inputs:
        assert engine.missing() == name
        engine.set(name, value)
    assert engine.missing() is None
    assert engine.calculate() == expected


def test_integers_compute_with_integer_arithmetic():
    engine = fe.Engine("y = a / b")
    engine.set_int32("a", 7)
    engine.set_int32("b", 2)
    assert engine.calculate() == 3 and isinstance(engine.calculate(), int)
    engine.set_int16("a", 9)
    assert engine.calculate() == 4
    engine.set("a", 7)  # a Python int given to set is a double
    assert engine.calculate() == 3.5


def test_solves_and_lists_variables():
    engine = fe.Engine("y = a * x + b")
    assert engine.solve_for("x") == "x=((y-b)/a)"
    assert engine.variables() == ["a", "x", "b"]
    engine.set("b", "= c - 1")
    assert engine.variables() == ["a", "x", "c"]
    engine.clear()
    assert engine.variables() == [] and engine.missing() is None


def test_calls_builtins_by_word_and_id_in_the_angle_mode():
    engine = fe.Engine()
    assert engine.call("sqrt", 16) == 4.0
    assert engine.call("mod", 7, 3) == 1.0
    assert engine.call(engine.builtin_id("sqrt"), 9) == 3.0
    assert engine.call("sin", 90) == pytest.approx(1.0)
    engine.angle_mode = "radians"
    assert engine.angle_mode == "radians"
    assert engine.call("sin", 90) == pytest.approx(0.8939966636)
    assert engine.builtin_id("no such word") == 0


def test_name_sets_choose_the_words():
    engine = fe.Engine(names="spreadsheet")
    assert engine.name_set == "spreadsheet"
    engine.compile("y = int(a)")
    engine.set("a", 2.5)
    assert engine.calculate() == 2.0
    with pytest.raises(FormulaError) as caught:
        engine.name_set = "mathematical"  # a formula is held
    assert caught.value.code == ErrorCode.INVALID


def error_of(action):
    with pytest.raises(FormulaError) as caught:
        action()
    return caught.value


def compiled(formula, **values):
    engine = fe.Engine(formula)
    for name, value in values.items():
        engine.set(name, value)
    return engine


@pytest.mark.parametrize("what, action, code", [
    ("syntax", lambda: fe.Engine("y = a + * b"), ErrorCode.SYNTAX),
    ("division by zero", lambda: compiled("y = a / b", a=1, b=0).calculate(), ErrorCode.DIVIDE_BY_ZERO),
    ("root of a negative", lambda: compiled("y = sqrt(a)", a=-1).calculate(), ErrorCode.INVALID),
    ("overflow", lambda: compiled("y = a ^ b", a=10, b=400).calculate(), ErrorCode.OVERFLOW),
    ("no such variable", lambda: compiled("y = a").set("q", 1), ErrorCode.INVALID),
    ("a formula that does not compile", lambda: compiled("y = a").set("a", "= b +"), ErrorCode.SYNTAX),
    ("self reference", lambda: compiled("y = y + 1").missing(), ErrorCode.SELF_REFERENCE),
    ("not invertible", lambda: compiled("y = a ^ x").solve_for("x"), ErrorCode.NOT_INVERTIBLE),
    ("solved for a name the formula does not hold", lambda: compiled("y = a + x").solve_for("z"), ErrorCode.INVALID),
    ("solved with no formula", lambda: fe.Engine().solve_for("x"), ErrorCode.NO_FORMULA),
    ("no formula", lambda: fe.Engine().calculate(), ErrorCode.NO_FORMULA),
    ("unknown builtin", lambda: fe.Engine().call("nosuch", 1), ErrorCode.INVALID),
    ("other name set", lambda: fe.Engine("y = int(a)"), ErrorCode.NOT_AVAILABLE),
])
def test_errors_carry_code_message_and_position(what, action, code):
    error = error_of(action)
    assert error.code == code, what
    assert isinstance(error.code, ErrorCode)
    assert error.message and str(error) == error.message
    assert isinstance(error.position, int) and error.position >= 0
    assert isinstance(error.token, str)
    assert error.row is None
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.code, copy.message, copy.position, copy.token) == (error.code, error.message, error.position,
                                                                     error.token)


@pytest.mark.parametrize("setting, value", [("angle_mode", "turns"), ("name_set", "klingon")])
def test_unknown_settings_are_value_errors(setting, value):
    with pytest.raises(ValueError, match=value):
        setattr(fe.Engine(), setting, value)


def test_the_module_tells_its_version():
    assert fe.version().count(".") == 2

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


# Plain numbers are doubles, whatever their Python type, as in C++ and the
# tool; the typed integers are asked for by name.
@pytest.mark.parametrize("what, set_a, set_b, expected", [
    ("ints", lambda e: e.set("a", 7), lambda e: e.set("b", 2), 3.5),
    ("floats", lambda e: e.set("a", 7.0), lambda e: e.set("b", 2.0), 3.5),
    ("bools", lambda e: e.set("a", True), lambda e: e.set("b", True), 1.0),
    ("32-bit integers", lambda e: e.set_int32("a", 7), lambda e: e.set_int32("b", 2), 3),
    ("16-bit integers", lambda e: e.set_int16("a", 7), lambda e: e.set_int16("b", 2), 3),
    ("a 32-bit integer over a double", lambda e: e.set_int32("a", 7), lambda e: e.set("b", 2), 3),
    ("a double over a 32-bit integer", lambda e: e.set("a", 7), lambda e: e.set_int32("b", 2), 3.5),
])
def test_plain_numbers_are_doubles_and_integers_are_asked_for(what, set_a, set_b, expected):
    engine = fe.Engine("y = a / b")
    set_a(engine)
    set_b(engine)
    result = engine.calculate()
    assert result == expected and type(result) is type(expected), what


# A variable the calculation reads without a value is an error naming it,
# with the place where the text names it first (0: a formula given to
# another variable brought it); what the calculation does not read may stay
# without one.
@pytest.mark.parametrize("formula, inputs, missing, position", [
    ("y = a + b * 2", [("a", 1)], "b", 9),
    ("y = a + b", [], "a", 5),
    ("y = sum(A1:A3)", [("A1", 1), ("A3", 2)], "A2", 9),
    ("y = a + größe * B", [("a", 1), ("größe", 2)], "B", 17),
    ("y = 2 * a", [("a", "q = c + 1")], "c", 0),
    ("y = if(a > 0, b, c)", [("a", -1), ("b", 2)], "c", 18),
    ("y = if(a > 0, b, c)", [("a", 1), ("b", 2)], None, 0),
])
def test_calculate_refuses_a_forgotten_variable(formula, inputs, missing, position):
    engine = fe.Engine(formula)
    for name, value in inputs:
        engine.set(name, value)
    if missing is None:
        assert engine.calculate() == 2.0
        return
    assert engine.missing() == missing
    error = error_of(engine.calculate)
    assert error.code == ErrorCode.MISSING_VARIABLE
    assert error.token == missing
    assert error.position == position
    assert f"'{missing}'" in error.message


# Lists that hold themselves or nest beyond what an engine takes raise
# ValueError; the interpreter survives them.
def test_cyclic_and_deep_lists_are_value_errors():
    engine = fe.Engine()
    cyclic = [1.0]
    cyclic.append(cyclic)
    with pytest.raises(ValueError, match="holds itself"):
        engine.call("sum", cyclic)
    deep = [1.0]
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError, match="deeper than the limit of 128"):
        engine.call("sum", deep)
    # The same list twice side by side holds no cycle, and 128 levels are
    # what an engine takes (sum adds the numbers of the outer list alone).
    inner = [1.0, 2.0]
    assert engine.call("sum", [inner, inner, 4.0]) == 4.0
    nested = [1.0]
    for _ in range(126):
        nested = [nested]
    assert engine.call("sum", [nested, 2.5]) == 2.5
    with pytest.raises(ValueError, match="deeper than the limit of 128"):
        engine.call("sum", [[nested], 2.5])
    assert engine.call("sum", [1.0, 2.5]) == 3.5


# A name with a control character, NUL included, is refused with a message
# that shows the whole name, the character escaped.
@pytest.mark.parametrize("action", [
    lambda e: e.set("a\0b", 1),
    lambda e: e.set("a\x1bb", "= 2"),
    lambda e: e.solve_for("a\0b"),
    lambda e: e.compile("y = a\0b + 1"),
])
def test_names_with_control_characters_are_refused_visibly(action):
    engine = fe.Engine("y = a + 1")
    error = error_of(lambda: action(engine))
    assert error.code in (ErrorCode.INVALID, ErrorCode.SYNTAX)
    assert "\0" not in error.message and "\x1b" not in error.message
    assert "a\\u0000b" in error.message or "a\\u001bb" in error.message

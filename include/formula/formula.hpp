// The formula engine for C++: compile a formula statement, give its variables
// values, calculate it, and rearrange it for another variable.
//
//     formula::Engine engine;
//     engine.compile("y = a * x + b");
//     while (auto name = engine.missing())
//         engine.set(*name, 2.0);
//     double y = engine.calculate().as_number();
//     std::string x = engine.solve_for("x");   // "x=((y-b)/a)"
//
// Everything this header declares is in namespace formula, and it defines no
// macro. Texts are UTF-8.
//
// Errors. The operations on a formula (compile, missing, set, calculate,
// solve_for, call) come in two forms. The plain form throws formula::Error (a
// std::runtime_error that also carries a code, the position in the text the
// call was given and the offending token). The form that takes an
// `Error& error` last never throws: it answers false, std::nullopt, an empty
// value or an empty text, sets `error`, and resets it to no error on success;
// `error` changes only once the operation is done, so a text it holds may be
// the operation's argument. Memory exhausted during an operation is an Error too
// (ErrorCode::out_of_memory); making an Engine throws std::bad_alloc. The settings
// (set_angle_mode, set_name_set) and the reads of a Value of another kind
// throw Error.
//
// Threads. One engine is used by one thread at a time; distinct engines may
// run on distinct threads at once. The catalogue of builtins the engines share
// is made ready by the first engine, is only read afterwards, and lives until
// the process ends: no call is needed to set it up or tear it down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace formula {

// The library's version, "major.minor.patch", as it was built.
std::string_view version() noexcept;

// What went wrong; the numbers are the engine's status codes, and
// missing_variable, which only this interface, the C one and Python's give
// (the automation object calculates with such a variable as empty).
enum class ErrorCode : int {
    none = 0,              // no error
    invalid = 1,           // a domain error (sqrt(-1)); a variable the formula lacks; an unknown builtin
    divide_by_zero = 2,    // the divisor reads as zero
    overflow = 3,          // a result is not finite
    missing_variable = 4,  // a variable the calculation reads has no value
    not_available = 6,     // a word of the other name set; a bitwise builtin on a non-integer
    syntax = 7,            // the text does not compile, or is not valid UTF-8
    bad_value = 8,         // a value of a kind the operation cannot use
    not_invertible = 10,   // the formula cannot be solved for that variable
    out_of_memory = 11,    // memory, or the engine's limits on a formula's size, exhausted
    self_reference = 12,   // the target occurs in its own expression
    no_formula = 13,       // the operation needs a compiled formula
};

// Angle unit of the trigonometric builtins.
enum class AngleMode : int {
    degrees = 0,
    radians = 1,
    grads = 2,
};

// The vocabulary of builtin words an engine recognises; the two differ in
// floor/mean (mathematical) against int/average (spreadsheet).
enum class NameSet : int {
    mathematical = 1,
    spreadsheet = 2,
};

// An error: a code, a one-line English message (what()), and where in the
// text of the failing call it was found.
class Error : public std::runtime_error {
public:
    // No error.
    Error();
    Error(ErrorCode code, const std::string& message, int position = 0, int offset = 0, std::string token = {});
    Error(const Error& other) = default;
    Error& operator=(const Error& other) = default;
    Error(Error&& other) noexcept = default;
    Error& operator=(Error&& other) noexcept = default;
    ~Error() override;

    ErrorCode code() const noexcept { return m_code; }
    // The message, the same text as what(); empty when there is no error.
    std::string_view message() const noexcept { return what(); }
    // The 1-based position in Unicode characters of the text the failing call
    // was given, and the same place as a 1-based byte offset; 0 when the error
    // has no place in a text.
    int position() const noexcept { return m_position; }
    int offset() const noexcept { return m_offset; }
    // The offending token or sub-expression, empty when there is none.
    const std::string& token() const noexcept { return m_token; }
    // Whether this is an error at all (code() != ErrorCode::none).
    explicit operator bool() const noexcept { return m_code != ErrorCode::none; }

private:
    ErrorCode m_code;
    int m_position;
    int m_offset;
    std::string m_token;
};

// The kinds of value a Value holds.
enum class ValueKind : int {
    empty = 0,
    number = 1,  // a double
    int16 = 2,
    int32 = 3,
    text = 4,
    array = 5,  // a sequence of values (a range's cells)
};

// How deep arrays may nest inside a Value that goes into an engine (an
// array of arrays is two levels); deeper ones are ErrorCode::bad_value.
inline constexpr int max_array_nesting = 128;

// A value that goes into or comes out of an engine. A number of any
// arithmetic type is a double (Value(7) and Value(7.0) are equal), as the
// numbers written in a formula are. The engine's 16- and 32-bit integers,
// which compute with integer arithmetic that wraps (7 / 2 is 3), are asked for
// by name: Value::int16(7), Value::int32(7).
class Value {
public:
    Value() noexcept = default;
    template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    Value(Number number) : m_data(static_cast<double>(number))
    {
    }
    static Value int16(std::int16_t number)
    {
        Value value;
        value.m_data.emplace<std::int16_t>(number);
        return value;
    }
    static Value int32(std::int32_t number)
    {
        Value value;
        value.m_data.emplace<std::int32_t>(number);
        return value;
    }
    Value(std::string text) : m_data(std::move(text)) {}
    Value(const char* text) : m_data(std::string(text)) {}
    Value(std::vector<Value> values) : m_data(std::move(values)) {}

    ValueKind kind() const noexcept { return static_cast<ValueKind>(m_data.index()); }
    bool is_empty() const noexcept { return kind() == ValueKind::empty; }

    // The number of a number, an int16 or an int32, as a double.
    double as_number() const;
    // The integer of exactly that kind.
    std::int16_t as_int16() const;
    std::int32_t as_int32() const;
    const std::string& as_text() const;
    const std::vector<Value>& as_array() const;
    // Each throws Error (ErrorCode::bad_value) for a value of another kind.

    friend bool operator==(const Value& left, const Value& right);

private:
    std::variant<std::monostate, double, std::int16_t, std::int32_t, std::string, std::vector<Value>> m_data;
};

// A value as text: numbers as the shortest text that reads back the same
// (2.5, 7, 0.1), text as itself, an array as {1; 2; 3}, empty as "".
std::string to_string(const Value& value);

// One input of Engine::evaluate_columns: the name of a variable of the held
// formula and its values, one double per row, contiguous.
struct Column {
    std::string_view name;
    const double* values = nullptr;
};

// One formula engine: one compiled formula, the values of its variables, a
// name set and an angle mode. Movable, not copyable; a moved-from engine may
// only be assigned to or destroyed.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(Engine&& other) noexcept;
    Engine& operator=(Engine&& other) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Compiles one statement ("y = a * b + 1"; "= 2 + 3" has the target
    // "result"), replacing the formula and variables held. On failure the
    // engine holds no formula.
    void compile(std::string_view text);
    bool compile(std::string_view text, Error& error) noexcept;

    // The name of the next variable that needs a value before calculate, or
    // std::nullopt when none does (or no formula is held). Fails with
    // ErrorCode::self_reference when the target occurs in its own expression.
    std::optional<std::string> missing();
    std::optional<std::string> missing(Error& error) noexcept;

    // Gives a variable of the held formula a value: a number of any
    // arithmetic type, which is a double (set("a", 7) and set("a", 7.0) are
    // the same); a 16- or 32-bit integer, asked for by name, which computes
    // with integer arithmetic that wraps; or a formula text whose expression
    // replaces the variable ("q = c + 1" or "= c + 1"). Fails with
    // ErrorCode::invalid when the formula has no such variable, or the
    // formula text does not fit.
    void set(std::string_view name, double value);
    template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    void set(std::string_view name, Number value)
    {
        set(name, static_cast<double>(value));
    }
    void set_int16(std::string_view name, std::int16_t value);
    void set_int32(std::string_view name, std::int32_t value);
    void set(std::string_view name, std::string_view formula);
    bool set(std::string_view name, double value, Error& error) noexcept;
    template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    bool set(std::string_view name, Number value, Error& error) noexcept
    {
        return set(name, static_cast<double>(value), error);
    }
    bool set_int16(std::string_view name, std::int16_t value, Error& error) noexcept;
    bool set_int32(std::string_view name, std::int32_t value, Error& error) noexcept;
    bool set(std::string_view name, std::string_view formula, Error& error) noexcept;

    // The value of the held formula's expression. Fails with
    // ErrorCode::missing_variable, naming the variable (token()) and where
    // the formula's text names it first (position(), 0 when a formula given
    // to another variable brought it), when a variable the calculation reads
    // has no value: the first that missing() would name.
    Value calculate();
    Value calculate(Error& error) noexcept;

    // The held formula calculated once per row over whole columns. For row r
    // each column's variable gets the column's value r, and the formula is
    // calculated, exactly as set(name, double) and calculate() would do it:
    // results[r] receives the number (an integer result as a double; NaN when
    // the row fails) and, when statuses is not null, statuses[r] the row's
    // ErrorCode as its number (0 on success). A failing row does not stop the
    // others. Variables without a column keep the values given before; after
    // the call the columns' variables hold the last row's values. The call
    // itself fails, before any row, with ErrorCode::no_formula when no
    // formula is held, ErrorCode::invalid when a column names no variable
    // of the formula or has no values, and ErrorCode::missing_variable when a
    // variable the formula reads has neither a column nor a value.
    void evaluate_columns(const Column* columns, std::size_t column_count, std::size_t rows, double* results,
                          std::int32_t* statuses = nullptr);
    bool evaluate_columns(const Column* columns, std::size_t column_count, std::size_t rows, double* results,
                          std::int32_t* statuses, Error& error) noexcept;

    // The names of the variables the held formula reads, the target left
    // out, in the order the text first names them: after set(name, formula)
    // the formula's variables in place of name. Empty when no formula is
    // held.
    std::vector<std::string> variables() const;

    // The held formula rearranged for the variable name, as a text that
    // compiles ("x=((y-b)/a)"); the held formula does not change. Fails with
    // ErrorCode::no_formula when no formula is held and ErrorCode::invalid
    // when the formula has no variable name (where the automation object's
    // SolveFor answers an empty text and status 0).
    std::string solve_for(std::string_view name);
    std::string solve_for(std::string_view name, Error& error) noexcept;

    // Applies one builtin, named by its word in this engine's name set
    // ("sqrt", "+", "mod") or by its id, to its operand or its two operands,
    // in this engine's angle mode: call("sqrt", 16.0), call("mod", 7.0, 3.0).
    Value call(std::string_view word, const Value& operand);
    Value call(std::string_view word, const Value& left, const Value& right);
    Value call(int id, const Value& operand);
    Value call(int id, const Value& left, const Value& right);
    Value call(std::string_view word, const Value& operand, Error& error) noexcept;
    Value call(std::string_view word, const Value& left, const Value& right, Error& error) noexcept;
    Value call(int id, const Value& operand, Error& error) noexcept;
    Value call(int id, const Value& left, const Value& right, Error& error) noexcept;

    // The id of a builtin word of either name set, 0 when no builtin has it.
    int builtin_id(std::string_view word) const noexcept;

    // Forgets the formula and every variable; the settings stay.
    void clear() noexcept;

    AngleMode angle_mode() const noexcept;
    void set_angle_mode(AngleMode mode);
    NameSet name_set() const noexcept;
    // Fails with ErrorCode::invalid while a formula is held (clear() first).
    void set_name_set(NameSet names);

private:
    struct state;
    std::unique_ptr<state> m_state;
};

}  // namespace formula

// formula::Engine is a thin layer over one CFormulaEngine: it turns names and
// formula texts into the core's strings, values into VARIANTs and back, and
// the core's statuses and FALSE results into formula::Error from the engine's
// last error. Every operation is written once, in its non-throwing form; the
// throwing form calls it and throws the error it set. The builtin catalogue is
// made ready by the first engine (bridge::ensure_catalogue) and never emptied.
#include <formula/formula.hpp>

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "api/Bridge.h"
#include "engine/FormulaEngine.h"
#include "values/FormulaError.h"
#include "values/Text.h"

namespace formula {

struct Engine::state {
    CFormulaEngine engine;
};

namespace {

// Runs the body of a non-throwing operation: an Error it throws, or any other
// exception (error_of_exception), becomes `error` and the operation's neutral
// result. `error` changes only once the body is done, so that a text it held
// (a message, a token) may be an argument of the same operation.
template <class Result, class Body>
Result guarded(Error& error, Result neutral, Body&& body) noexcept
{
    Error outcome;
    try {
        Result result = body();
        error = std::move(outcome);
        return result;
    } catch (...) {
        outcome = bridge::error_of_exception(std::current_exception());
    }
    error = std::move(outcome);
    return neutral;
}

// The result of a throwing form: what the non-throwing form gave, unless it
// set an error, which is thrown.
template <class Result>
Result checked(Result result, const Error& error)
{
    if (error)
        throw error;
    return result;
}

}  // namespace

Engine::Engine() : m_state((bridge::ensure_catalogue(), std::make_unique<state>())) {}

Engine::~Engine() = default;
Engine::Engine(Engine&& other) noexcept = default;
Engine& Engine::operator=(Engine&& other) noexcept = default;

namespace {

// The core engine of a facade's state (a template, so that it reaches the
// private state type through deduction).
template <class State>
CFormulaEngine& core_of(const std::unique_ptr<State>& state)
{
    if (!state)
        throw Error(ErrorCode::invalid, "the engine was moved from");
    return state->engine;
}

}  // namespace

bool Engine::compile(std::string_view text, Error& error) noexcept
{
    return guarded(error, false, [&] {
        CFormulaEngine& engine = core_of(m_state);
        if (engine.Compile(CString(text)) != FERR_NONE)
            throw bridge::error_of(engine.GetLastError());
        return true;
    });
}

void Engine::compile(std::string_view text)
{
    Error error;
    checked(compile(text, error), error);
}

std::optional<std::string> Engine::missing(Error& error) noexcept
{
    return guarded(error, std::optional<std::string>(), [&]() -> std::optional<std::string> {
        CValue missing = core_of(m_state).GetMissingVariable();
        if (missing.GetType() == VT_BSTR)
            return BstrToText(missing.GetVariant().bstrVal);
        // FALSE: the only variable still unset is the target itself, which
        // can never be given a value that calculate would use.
        if (missing.GetType() == VT_BOOL && missing.GetVariant().boolVal == VARIANT_FALSE)
            throw bridge::error_of(FERR_SELF_REFERENCE);
        return std::nullopt;
    });
}

std::optional<std::string> Engine::missing()
{
    Error error;
    return checked(missing(error), error);
}

namespace {

bool assign(CFormulaEngine& engine, std::string_view name, const VARIANT& value)
{
    if (!engine.AssignVariable(CString(name), value))
        throw bridge::error_of(engine.GetLastError().IsError() ? engine.GetLastError()
                                                                : CEngineError(FERR_INVALID, CString()));
    return true;
}

}  // namespace

bool Engine::set(std::string_view name, double value, Error& error) noexcept
{
    return guarded(error, false, [&] { return assign(core_of(m_state), name, CAutoVariant::FromDouble(value)); });
}

bool Engine::set_int16(std::string_view name, std::int16_t value, Error& error) noexcept
{
    return guarded(error, false, [&] { return assign(core_of(m_state), name, CAutoVariant::FromInt16(value)); });
}

bool Engine::set_int32(std::string_view name, std::int32_t value, Error& error) noexcept
{
    return guarded(error, false, [&] { return assign(core_of(m_state), name, CAutoVariant::FromInt32(value)); });
}

bool Engine::set(std::string_view name, std::string_view formula, Error& error) noexcept
{
    return guarded(error, false,
                   [&] { return assign(core_of(m_state), name, bridge::variant_of(Value(std::string(formula)))); });
}

void Engine::set(std::string_view name, double value)
{
    Error error;
    checked(set(name, value, error), error);
}

void Engine::set_int16(std::string_view name, std::int16_t value)
{
    Error error;
    checked(set_int16(name, value, error), error);
}

void Engine::set_int32(std::string_view name, std::int32_t value)
{
    Error error;
    checked(set_int32(name, value, error), error);
}

void Engine::set(std::string_view name, std::string_view formula)
{
    Error error;
    checked(set(name, formula, error), error);
}

namespace {

// The engine's failure of a calculation it was asked to refuse a variable
// without a value for: ErrorCode::missing_variable where it named one. The
// automation object reads such a variable as empty, and its clients rely on
// that; this interface refuses it rather than compute with a value nobody
// gave.
Error calculation_error(const CEngineError& error, const CString& unset)
{
    if (unset.empty())
        return bridge::error_of(error);
    return Error(ErrorCode::missing_variable, error.m_strMessage, error.m_nPosition, error.m_nOffset,
                 error.m_strToken);
}

}  // namespace

Value Engine::calculate(Error& error) noexcept
{
    return guarded(error, Value(), [&] {
        CFormulaEngine& engine = core_of(m_state);
        CAutoVariant result;
        CString unset;
        if (engine.Calculate(result.Receive(), &unset) != FERR_NONE)
            throw calculation_error(engine.GetLastError(), unset);
        return bridge::value_of(result);
    });
}

Value Engine::calculate()
{
    Error error;
    return checked(calculate(error), error);
}

bool Engine::evaluate_columns(const Column* columns, std::size_t column_count, std::size_t rows, double* results,
                              std::int32_t* statuses, Error& error) noexcept
{
    return guarded(error, false, [&] {
        CFormulaEngine& engine = core_of(m_state);
        if (column_count > 0 && columns == nullptr)
            throw Error(ErrorCode::invalid, "the columns are null");
        if (rows > 0 && results == nullptr)
            throw Error(ErrorCode::invalid, "the place for the results is null");
        std::vector<CFormulaEngine::COLUMN> inputs;
        inputs.reserve(column_count);
        for (std::size_t i = 0; i < column_count; ++i)
            inputs.push_back(CFormulaEngine::COLUMN{columns[i].name, columns[i].values});
        CString unset;
        if (engine.EvaluateColumns(inputs.data(), inputs.size(), rows, results, statuses, &unset) != FERR_NONE)
            throw calculation_error(engine.GetLastError(), unset);
        return true;
    });
}

void Engine::evaluate_columns(const Column* columns, std::size_t column_count, std::size_t rows, double* results,
                              std::int32_t* statuses)
{
    Error error;
    checked(evaluate_columns(columns, column_count, rows, results, statuses, error), error);
}

std::vector<std::string> Engine::variables() const
{
    std::vector<std::string> names;
    if (m_state)
        for (CString& name : m_state->engine.ListVariables())
            names.push_back(std::move(name));
    return names;
}

std::string Engine::solve_for(std::string_view name, Error& error) noexcept
{
    return guarded(error, std::string(), [&] {
        CFormulaEngine& engine = core_of(m_state);
        if (engine.GetFormula() == nullptr)
            throw bridge::error_of(FERR_NO_FORMULA);
        std::int32_t status = FERR_NONE;
        std::string text = engine.SolveFor(CString(name), &status);
        if (status != FERR_NONE)
            throw bridge::error_of(engine.GetLastError());
        // The engine answers an empty text, and no error, for a name its
        // formula does not hold.
        if (text.empty())
            throw Error(ErrorCode::invalid, "the formula has no variable " + QuotedText(name), 0, 0,
                        std::string(name));
        return text;
    });
}

std::string Engine::solve_for(std::string_view name)
{
    Error error;
    return checked(solve_for(name, error), error);
}

Value Engine::call(int id, const Value& left, const Value& right, Error& error) noexcept
{
    return guarded(error, Value(), [&] {
        CFormulaEngine& engine = core_of(m_state);
        if (id < INT16_MIN || id > INT16_MAX)
            throw bridge::error_of(FERR_INVALID);
        const CAutoVariant operand1 = bridge::variant_of(left);
        const CAutoVariant operand2 = bridge::variant_of(right);
        CAutoVariant result;
        if (engine.CallBuiltin(operand1, operand2, static_cast<std::int16_t>(id), result.Receive()) != FERR_NONE)
            throw bridge::error_of(engine.GetLastError());
        return bridge::value_of(result);
    });
}

// A builtin of one operand reads the core's second operand.
Value Engine::call(int id, const Value& operand, Error& error) noexcept
{
    return call(id, Value(), operand, error);
}

Value Engine::call(std::string_view word, const Value& left, const Value& right, Error& error) noexcept
{
    const int id = builtin_id(word);
    if (id != 0)
        return call(id, left, right, error);
    return guarded(error, Value(), [&]() -> Value {
        throw Error(ErrorCode::invalid, "no builtin is called " + QuotedText(word), 0, 0, std::string(word));
    });
}

Value Engine::call(std::string_view word, const Value& operand, Error& error) noexcept
{
    return call(word, Value(), operand, error);
}

Value Engine::call(std::string_view word, const Value& operand)
{
    Error error;
    return checked(call(word, operand, error), error);
}

Value Engine::call(std::string_view word, const Value& left, const Value& right)
{
    Error error;
    return checked(call(word, left, right, error), error);
}

Value Engine::call(int id, const Value& operand)
{
    Error error;
    return checked(call(id, operand, error), error);
}

Value Engine::call(int id, const Value& left, const Value& right)
{
    Error error;
    return checked(call(id, left, right, error), error);
}

int Engine::builtin_id(std::string_view word) const noexcept
{
    try {
        return m_state ? m_state->engine.GetBuiltinId(CString(word)) : 0;
    } catch (...) {
        return 0;
    }
}

void Engine::clear() noexcept
{
    if (m_state)
        m_state->engine.ClearFormula();
}

AngleMode Engine::angle_mode() const noexcept
{
    return m_state ? static_cast<AngleMode>(m_state->engine.GetAngleMode()) : AngleMode::degrees;
}

void Engine::set_angle_mode(AngleMode mode)
{
    if (!core_of(m_state).SetAngleMode(static_cast<std::int16_t>(mode)))
        throw Error(ErrorCode::invalid, "there is no angle mode " + std::to_string(static_cast<int>(mode)));
}

NameSet Engine::name_set() const noexcept
{
    return m_state ? static_cast<NameSet>(m_state->engine.GetNameSet()) : NameSet::mathematical;
}

void Engine::set_name_set(NameSet names)
{
    CFormulaEngine& engine = core_of(m_state);
    if (engine.SetBuiltinNameSet(static_cast<std::int32_t>(names)))
        return;
    if (engine.GetFormula() != nullptr)
        throw Error(ErrorCode::invalid, "the name set cannot change while a formula is held");
    throw Error(ErrorCode::invalid, "there is no name set " + std::to_string(static_cast<int>(names)));
}

}  // namespace formula

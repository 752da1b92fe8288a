// The C interface: each function is one call of the C++ facade's
// non-throwing form on the handle's engine. The handle keeps the error of the
// last failing call and the last text it handed out, which is why a returned
// text lives until the next call with the same handle.
//
// A text the handle lent out may come back as an argument of the next call
// (formula_compile(e, formula_error_message(e))): each call works on an error
// and a text of its own, and they replace the handle's only once the call no
// longer reads its arguments (keep). No exception crosses an entry point:
// whatever one throws becomes the handle's error and the status returned
// (entry, bridge::error_of_exception).
#include <formula/formula.h>
#include <formula/formula.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/Bridge.h"

struct formula_engine {
    formula::Engine engine;
    formula::Error error;
    std::string text;  // the last text handed out
};

namespace {

int status_of(const formula::Error& error)
{
    return static_cast<int>(error.code());
}

// Runs the body of an entry point, which returns its status; an exception it
// throws becomes the handle's error. A null handle has no error to keep.
template <class Body>
int entry(formula_engine* engine, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        formula::Error error = bridge::error_of_exception(std::current_exception());
        const int status = status_of(error);
        if (engine != nullptr)
            engine->error = std::move(error);
        return status;
    }
}

// Keeps the outcome of a call in the handle, once the call has read its
// arguments: its error, and on success its text, lent out through *result.
int keep(formula_engine* engine, formula::Error&& error)
{
    engine->error = std::move(error);
    return status_of(engine->error);
}

int keep(formula_engine* engine, formula::Error&& error, std::string&& text, const char** result)
{
    if (!error) {
        engine->text = std::move(text);
        *result = engine->text.c_str();
    }
    return keep(engine, std::move(error));
}

// Records a failure found before the engine was called (a null argument).
int refused(formula_engine* engine, const char* what)
{
    if (engine == nullptr)
        return FORMULA_ERROR_INVALID;
    return keep(engine, formula::Error(formula::ErrorCode::invalid, std::string(what) + " is null"));
}

// Gives a number result (a double or an integer) as a double; a result of
// another kind is a bad value.
int number_result(formula_engine* engine, formula::Error&& error, const formula::Value& value, double* result)
{
    if (!error) {
        switch (value.kind()) {
        case formula::ValueKind::number:
        case formula::ValueKind::int16:
        case formula::ValueKind::int32:
            *result = value.as_number();
            break;
        default:
            error = formula::Error(formula::ErrorCode::bad_value,
                                   "the result is not a number (formula_calculate_text gives any result as text)");
        }
    }
    return keep(engine, std::move(error));
}

// formula_set_number, _int16 and _int32: set(error) gives the engine the value.
template <class Set>
int set_number(formula_engine* engine, const char* name, Set&& set) noexcept
{
    return entry(engine, [&] {
        if (engine == nullptr || name == nullptr)
            return refused(engine, "the name");
        formula::Error error;
        set(error);
        return keep(engine, std::move(error));
    });
}

}  // namespace

extern "C" {

formula_engine* formula_engine_new(void)
{
    try {
        return new formula_engine();
    } catch (...) {
        return nullptr;
    }
}

void formula_engine_free(formula_engine* engine)
{
    delete engine;
}

int formula_compile(formula_engine* engine, const char* text)
{
    return entry(engine, [&] {
        if (engine == nullptr || text == nullptr)
            return refused(engine, "the formula text");
        formula::Error error;
        engine->engine.compile(text, error);
        return keep(engine, std::move(error));
    });
}

int formula_missing(formula_engine* engine, const char** name)
{
    return entry(engine, [&] {
        if (engine == nullptr || name == nullptr)
            return refused(engine, "the place for the name");
        *name = nullptr;
        formula::Error error;
        std::optional<std::string> missing = engine->engine.missing(error);
        if (!missing)
            return keep(engine, std::move(error));
        return keep(engine, std::move(error), std::move(*missing), name);
    });
}

int formula_set_number(formula_engine* engine, const char* name, double value)
{
    return set_number(engine, name, [&](formula::Error& error) { engine->engine.set(name, value, error); });
}

int formula_set_int16(formula_engine* engine, const char* name, int16_t value)
{
    return set_number(engine, name, [&](formula::Error& error) { engine->engine.set_int16(name, value, error); });
}

int formula_set_int32(formula_engine* engine, const char* name, int32_t value)
{
    return set_number(engine, name, [&](formula::Error& error) { engine->engine.set_int32(name, value, error); });
}

int formula_set_formula(formula_engine* engine, const char* name, const char* formula)
{
    return entry(engine, [&] {
        if (engine == nullptr || name == nullptr || formula == nullptr)
            return refused(engine, name == nullptr ? "the name" : "the formula text");
        formula::Error error;
        engine->engine.set(name, std::string_view(formula), error);
        return keep(engine, std::move(error));
    });
}

int formula_calculate(formula_engine* engine, double* result)
{
    return entry(engine, [&] {
        if (engine == nullptr || result == nullptr)
            return refused(engine, "the place for the result");
        formula::Error error;
        const formula::Value value = engine->engine.calculate(error);
        return number_result(engine, std::move(error), value, result);
    });
}

int formula_calculate_text(formula_engine* engine, const char** result)
{
    return entry(engine, [&] {
        if (engine == nullptr || result == nullptr)
            return refused(engine, "the place for the result");
        *result = nullptr;
        formula::Error error;
        const formula::Value value = engine->engine.calculate(error);
        std::string text = error ? std::string() : formula::to_string(value);
        return keep(engine, std::move(error), std::move(text), result);
    });
}

int formula_solve_for(formula_engine* engine, const char* name, const char** text)
{
    return entry(engine, [&] {
        if (engine == nullptr || name == nullptr || text == nullptr)
            return refused(engine, name == nullptr ? "the name" : "the place for the text");
        *text = nullptr;
        formula::Error error;
        std::string solved = engine->engine.solve_for(name, error);
        return keep(engine, std::move(error), std::move(solved), text);
    });
}

int formula_call(formula_engine* engine, const char* word, double operand, double* result)
{
    return entry(engine, [&] {
        if (engine == nullptr || word == nullptr || result == nullptr)
            return refused(engine, word == nullptr ? "the builtin's word" : "the place for the result");
        formula::Error error;
        const formula::Value value = engine->engine.call(word, operand, error);
        return number_result(engine, std::move(error), value, result);
    });
}

int formula_call2(formula_engine* engine, const char* word, double left, double right, double* result)
{
    return entry(engine, [&] {
        if (engine == nullptr || word == nullptr || result == nullptr)
            return refused(engine, word == nullptr ? "the builtin's word" : "the place for the result");
        formula::Error error;
        const formula::Value value = engine->engine.call(word, left, right, error);
        return number_result(engine, std::move(error), value, result);
    });
}

int formula_evaluate_columns(formula_engine* engine, const char* const* names, const double* const* columns,
                             size_t column_count, size_t rows, double* results, int32_t* statuses)
{
    return entry(engine, [&] {
        if (engine == nullptr || (column_count > 0 && (names == nullptr || columns == nullptr)))
            return refused(engine, "the columns");
        if (rows > 0 && results == nullptr)
            return refused(engine, "the place for the results");
        std::vector<formula::Column> inputs;
        inputs.reserve(column_count);
        for (size_t i = 0; i < column_count; ++i) {
            if (names[i] == nullptr)
                return refused(engine, "a column's name");
            inputs.push_back({names[i], columns[i]});
        }
        formula::Error error;
        engine->engine.evaluate_columns(inputs.data(), inputs.size(), rows, results, statuses, error);
        return keep(engine, std::move(error));
    });
}

int formula_set_angle_mode(formula_engine* engine, int mode)
{
    return entry(engine, [&] {
        if (engine == nullptr)
            return static_cast<int>(FORMULA_ERROR_INVALID);
        engine->engine.set_angle_mode(static_cast<formula::AngleMode>(mode));
        return keep(engine, formula::Error());
    });
}

int formula_set_name_set(formula_engine* engine, int name_set)
{
    return entry(engine, [&] {
        if (engine == nullptr)
            return static_cast<int>(FORMULA_ERROR_INVALID);
        engine->engine.set_name_set(static_cast<formula::NameSet>(name_set));
        return keep(engine, formula::Error());
    });
}

void formula_clear(formula_engine* engine)
{
    if (engine != nullptr)
        engine->engine.clear();
}

int formula_error_code(const formula_engine* engine)
{
    return engine == nullptr ? FORMULA_OK : status_of(engine->error);
}

const char* formula_error_message(const formula_engine* engine)
{
    return engine == nullptr ? "" : engine->error.what();
}

int32_t formula_error_position(const formula_engine* engine)
{
    return engine == nullptr ? 0 : engine->error.position();
}

const char* formula_error_token(const formula_engine* engine)
{
    return engine == nullptr ? "" : engine->error.token().c_str();
}

}  // extern "C"

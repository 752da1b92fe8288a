// The C interface: each function is one call of the C++ facade's
// non-throwing form on the handle's engine. The handle keeps the error of the
// last failing call and the last text it handed out, which is why a returned
// text lives until the next call with the same handle.
#include <formula/formula.h>
#include <formula/formula.hpp>

#include <new>
#include <string>
#include <vector>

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

// Records a failure found before the engine was called (a null argument).
int refused(formula_engine* engine, const char* what)
{
    if (engine == nullptr)
        return FORMULA_ERROR_INVALID;
    try {
        engine->error = formula::Error(formula::ErrorCode::invalid, std::string(what) + " is null");
    } catch (const std::bad_alloc&) {
        engine->error = formula::Error();
        return FORMULA_ERROR_OUT_OF_MEMORY;
    }
    return FORMULA_ERROR_INVALID;
}

// Keeps text in the handle and lends it out through *result; a failure
// leaves *result null.
int hand_out(formula_engine* engine, const std::string& text, const char** result)
{
    try {
        engine->text = text;
    } catch (const std::bad_alloc&) {
        engine->error = formula::Error();
        return FORMULA_ERROR_OUT_OF_MEMORY;
    }
    *result = engine->text.c_str();
    return FORMULA_OK;
}

// Gives a number result (a double or an integer) as a double, after the
// engine's call that made it; a result of another kind is a bad value.
int number_result(formula_engine* engine, const formula::Value& value, double* result)
{
    if (engine->error)
        return status_of(engine->error);
    switch (value.kind()) {
    case formula::ValueKind::number:
    case formula::ValueKind::int16:
    case formula::ValueKind::int32:
        *result = value.as_number();
        return FORMULA_OK;
    default:
        break;
    }
    engine->error = formula::Error(formula::ErrorCode::bad_value,
                                   "the result is not a number (formula_calculate_text gives any result as text)");
    return FORMULA_ERROR_BAD_VALUE;
}

template <class Number>
int set_number(formula_engine* engine, const char* name, Number value)
{
    if (engine == nullptr || name == nullptr)
        return refused(engine, "the name");
    engine->engine.set(name, value, engine->error);
    return status_of(engine->error);
}

}  // namespace

extern "C" {

formula_engine* formula_engine_new(void)
{
    try {
        return new formula_engine();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void formula_engine_free(formula_engine* engine)
{
    delete engine;
}

int formula_compile(formula_engine* engine, const char* text)
{
    if (engine == nullptr || text == nullptr)
        return refused(engine, "the formula text");
    engine->engine.compile(text, engine->error);
    return status_of(engine->error);
}

int formula_missing(formula_engine* engine, const char** name)
{
    if (engine == nullptr || name == nullptr)
        return refused(engine, "the place for the name");
    *name = nullptr;
    const std::optional<std::string> missing = engine->engine.missing(engine->error);
    if (!missing)
        return status_of(engine->error);
    return hand_out(engine, *missing, name);
}

int formula_set_number(formula_engine* engine, const char* name, double value)
{
    return set_number(engine, name, value);
}

int formula_set_int16(formula_engine* engine, const char* name, int16_t value)
{
    return set_number(engine, name, value);
}

int formula_set_int32(formula_engine* engine, const char* name, int32_t value)
{
    return set_number(engine, name, value);
}

int formula_set_formula(formula_engine* engine, const char* name, const char* formula)
{
    if (engine == nullptr || name == nullptr || formula == nullptr)
        return refused(engine, name == nullptr ? "the name" : "the formula text");
    engine->engine.set(name, std::string_view(formula), engine->error);
    return status_of(engine->error);
}

int formula_calculate(formula_engine* engine, double* result)
{
    if (engine == nullptr || result == nullptr)
        return refused(engine, "the place for the result");
    return number_result(engine, engine->engine.calculate(engine->error), result);
}

int formula_calculate_text(formula_engine* engine, const char** result)
{
    if (engine == nullptr || result == nullptr)
        return refused(engine, "the place for the result");
    *result = nullptr;
    const formula::Value value = engine->engine.calculate(engine->error);
    if (engine->error)
        return status_of(engine->error);
    try {
        return hand_out(engine, formula::to_string(value), result);
    } catch (const std::bad_alloc&) {
        return FORMULA_ERROR_OUT_OF_MEMORY;
    }
}

int formula_solve_for(formula_engine* engine, const char* name, const char** text)
{
    if (engine == nullptr || name == nullptr || text == nullptr)
        return refused(engine, name == nullptr ? "the name" : "the place for the text");
    *text = nullptr;
    const std::string solved = engine->engine.solve_for(name, engine->error);
    if (engine->error)
        return status_of(engine->error);
    return hand_out(engine, solved, text);
}

int formula_call(formula_engine* engine, const char* word, double operand, double* result)
{
    if (engine == nullptr || word == nullptr || result == nullptr)
        return refused(engine, word == nullptr ? "the builtin's word" : "the place for the result");
    return number_result(engine, engine->engine.call(word, operand, engine->error), result);
}

int formula_call2(formula_engine* engine, const char* word, double left, double right, double* result)
{
    if (engine == nullptr || word == nullptr || result == nullptr)
        return refused(engine, word == nullptr ? "the builtin's word" : "the place for the result");
    return number_result(engine, engine->engine.call(word, left, right, engine->error), result);
}

int formula_evaluate_columns(formula_engine* engine, const char* const* names, const double* const* columns,
                             size_t column_count, size_t rows, double* results, int32_t* statuses)
{
    if (engine == nullptr || (column_count > 0 && (names == nullptr || columns == nullptr)))
        return refused(engine, "the columns");
    if (rows > 0 && results == nullptr)
        return refused(engine, "the place for the results");
    std::vector<formula::Column> inputs;
    try {
        inputs.reserve(column_count);
        for (size_t i = 0; i < column_count; ++i) {
            if (names[i] == nullptr)
                return refused(engine, "a column's name");
            inputs.push_back({names[i], columns[i]});
        }
    } catch (const std::bad_alloc&) {
        engine->error = formula::Error();
        return FORMULA_ERROR_OUT_OF_MEMORY;
    }
    engine->engine.evaluate_columns(inputs.data(), inputs.size(), rows, results, statuses, engine->error);
    return status_of(engine->error);
}

int formula_set_angle_mode(formula_engine* engine, int mode)
{
    if (engine == nullptr)
        return FORMULA_ERROR_INVALID;
    try {
        engine->engine.set_angle_mode(static_cast<formula::AngleMode>(mode));
        engine->error = formula::Error();
    } catch (const formula::Error& error) {
        engine->error = error;
    }
    return status_of(engine->error);
}

int formula_set_name_set(formula_engine* engine, int name_set)
{
    if (engine == nullptr)
        return FORMULA_ERROR_INVALID;
    try {
        engine->engine.set_name_set(static_cast<formula::NameSet>(name_set));
        engine->error = formula::Error();
    } catch (const formula::Error& error) {
        engine->error = error;
    }
    return status_of(engine->error);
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

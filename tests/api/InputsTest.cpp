// What a caller gives an engine through the facade and the C interface:
// numbers of every arithmetic type, which are doubles, the typed integers,
// asked for by name, and the variables it forgot, which calculate refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <formula/formula.h>
#include <formula/formula.hpp>

#include "tests/api/ApiTestSupport.h"

namespace {

using formula::Engine;
using formula::Error;
using formula::ErrorCode;
using formula::Value;
using formula::ValueKind;

// Every arithmetic type but bool compiles as a number and is a double: 7 / 2
// is 3.5 whatever type 7 and 2 were written in.
template <class Number>
class PlainNumberTest : public ::testing::Test {
};

using ARITHMETIC_TYPES = ::testing::Types<char, signed char, unsigned char, short, unsigned short, int, unsigned,
                                          long, unsigned long, long long, unsigned long long, float, double,
                                          long double, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                                          std::uint16_t, std::uint32_t, std::size_t>;
TYPED_TEST_SUITE(PlainNumberTest, ARITHMETIC_TYPES);

TYPED_TEST(PlainNumberTest, IsADouble)
{
    const TypeParam seven = 7;
    const TypeParam two = 2;
    EXPECT_EQ(Value(seven).kind(), ValueKind::number);
    EXPECT_EQ(Value(seven), Value(7.0));

    Engine engine;
    engine.compile("y = a / b");
    engine.set("a", seven);
    engine.set("b", two);
    EXPECT_EQ(engine.calculate(), Value(3.5));

    Error error;
    EXPECT_TRUE(engine.set("b", seven, error)) << error.what();
    EXPECT_EQ(engine.calculate(), Value(1.0));
    EXPECT_EQ(engine.call("/", seven, two), Value(3.5));
}

TEST(PlainNumberTest, ABoolIsOneOrZero)
{
    EXPECT_EQ(Value(true), Value(1.0));
    Engine engine;
    engine.compile("y = a + 1");
    engine.set("a", false);
    EXPECT_EQ(engine.calculate(), Value(1.0));
}

// The typed integers compute with integer arithmetic, in the type of the
// left operand, as the automation object's VT_I2 and VT_I4 do.
TEST(TypedIntegerTest, AreAskedForByName)
{
    struct CASE {
        const char* what;
        Value a;
        Value b;
        Value expected;  // of a / b
    };
    const CASE cases[] = {
        {"doubles", 7.0, 2.0, 3.5},
        {"plain ints", 7, 2, 3.5},
        {"32-bit integers", Value::int32(7), Value::int32(2), Value::int32(3)},
        {"16-bit integers", Value::int16(7), Value::int16(2), Value::int16(3)},
        {"a 32-bit integer over a double", Value::int32(7), 2.0, Value::int32(3)},
        {"a double over a 32-bit integer", 7.0, Value::int32(2), 3.5},
        {"negative 32-bit integers truncate", Value::int32(-7), Value::int32(2), Value::int32(-3)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        engine.compile("y = a / b");
        api_test::set_value(engine, "a", c.a);
        api_test::set_value(engine, "b", c.b);
        EXPECT_EQ(engine.calculate(), c.expected);
        EXPECT_EQ(engine.call("/", c.a, c.b), c.expected);
    }
    EXPECT_EQ(Value::int32(7).kind(), ValueKind::int32);
    EXPECT_EQ(Value::int16(7).kind(), ValueKind::int16);
    EXPECT_NE(Value::int32(7), Value(7));
}

// The C interface has a setter per type and no plain int: formula_set_number
// of 7 is the double 7.
TEST(TypedIntegerTest, TheCInterfaceSetsEachTypeByItsFunction)
{
    struct CASE {
        const char* what;
        int (*set)(formula_engine*, const char*, int);
        double expected;  // of a / 2
    };
    const CASE cases[] = {
        {"number", [](formula_engine* e, const char* n, int v) { return formula_set_number(e, n, v); }, 3.5},
        {"int32",
         [](formula_engine* e, const char* n, int v) { return formula_set_int32(e, n, static_cast<int32_t>(v)); },
         3.0},
        {"int16",
         [](formula_engine* e, const char* n, int v) { return formula_set_int16(e, n, static_cast<int16_t>(v)); },
         3.0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<formula_engine, decltype(&formula_engine_free)> engine(formula_engine_new(),
                                                                               &formula_engine_free);
        formula_engine* p = engine.get();
        ASSERT_EQ(formula_compile(p, "y = a / b"), FORMULA_OK);
        ASSERT_EQ(c.set(p, "a", 7), FORMULA_OK);
        ASSERT_EQ(c.set(p, "b", 2), FORMULA_OK);
        double y = 0;
        ASSERT_EQ(formula_calculate(p, &y), FORMULA_OK) << formula_error_message(p);
        EXPECT_EQ(y, c.expected);
    }
}

struct INPUT {
    const char* name;
    Value value;  // a text is a formula for the variable
};

// A formula, the values given (some forgotten), and what calculate says: the
// variable without a value, with the 1-based position in characters and the
// byte offset of its first mention in the text (0: a formula given to
// another variable brought it); or, when every variable read has a value,
// the result.
struct MISSING_CASE {
    const char* formula;
    std::vector<INPUT> inputs;
    const char* missing;  // null: nothing read is missing
    int position;
    int offset;
    double expected;
};

const MISSING_CASE MISSING_CASES[] = {
    {"y = a + b * 2", {{"a", 1.0}}, "b", 9, 9, 0},
    {"y = a + b", {}, "a", 5, 5, 0},
    {"y = a + b", {{"A", 1.0}}, "b", 9, 9, 0},
    {"y = sum(A1:A3)", {{"A1", 1.0}, {"A3", 2.0}}, "A2", 9, 9, 0},
    {"y = a + größe * B", {{"a", 1.0}, {"größe", 2.0}}, "B", 17, 19, 0},
    {"y = 2 * a", {{"a", "q = c + 1"}}, "c", 0, 0, 0},
    {"y = if(a > 0, b, c)", {{"a", -1.0}, {"b", 2.0}}, "c", 18, 18, 0},
    {"y = if(a > 0, b, c)", {}, "a", 8, 8, 0},
    // A calculation that fails, or a formula that reads its own target,
    // still names the variable it would read without a value first.
    {"y = 1 / a + b", {{"a", 0.0}}, "b", 13, 13, 0},
    {"y = y + a", {{"y", 1.0}}, "a", 9, 9, 0},
    // What the calculation does not read need not have a value.
    {"y = if(a > 0, b, c)", {{"a", 1.0}, {"b", 2.0}}, nullptr, 0, 0, 2.0},
    {"= 2 + 3", {}, nullptr, 0, 0, 5.0},
    {"y = a + b * 2", {{"a", 1.0}, {"b", 3.0}}, nullptr, 0, 0, 7.0},
};

TEST(MissingVariableTest, CalculateRefusesAForgottenVariable)
{
    for (const MISSING_CASE& c : MISSING_CASES) {
        SCOPED_TRACE(c.formula);
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "Error& form" : "throwing form");
            Engine engine;
            engine.compile(c.formula);
            for (const INPUT& input : c.inputs)
                api_test::set_value(engine, input.name, input.value);
            if (c.missing == nullptr) {
                EXPECT_EQ(engine.missing(), std::nullopt);
                EXPECT_EQ(engine.calculate(), Value(c.expected));
                continue;
            }
            EXPECT_EQ(engine.missing(), std::optional<std::string>(c.missing));
            Error error;
            if (quiet) {
                EXPECT_EQ(engine.calculate(error), Value());
            } else {
                try {
                    const Value value = engine.calculate();
                    ADD_FAILURE() << "calculated " << formula::to_string(value);
                } catch (const Error& thrown) {
                    error = thrown;
                }
            }
            EXPECT_EQ(error.code(), ErrorCode::missing_variable) << error.what();
            EXPECT_EQ(error.token(), c.missing);
            EXPECT_EQ(error.position(), c.position);
            EXPECT_EQ(error.offset(), c.offset);
            EXPECT_NE(error.message().find(std::string("'") + c.missing + "'"), std::string::npos) << error.what();
            // Given its value, the variable is missing no more.
            engine.set(c.missing, 1.0);
            Error after;
            engine.calculate(after);
            EXPECT_NE(after.token(), c.missing) << after.what();
        }
    }
}

TEST(MissingVariableTest, TheCInterfaceReturnsIt)
{
    for (const MISSING_CASE& c : MISSING_CASES) {
        SCOPED_TRACE(c.formula);
        std::unique_ptr<formula_engine, decltype(&formula_engine_free)> engine(formula_engine_new(),
                                                                               &formula_engine_free);
        formula_engine* p = engine.get();
        ASSERT_EQ(formula_compile(p, c.formula), FORMULA_OK);
        for (const INPUT& input : c.inputs) {
            const int status = input.value.kind() == ValueKind::text
                                   ? formula_set_formula(p, input.name, input.value.as_text().c_str())
                                   : formula_set_number(p, input.name, input.value.as_number());
            ASSERT_EQ(status, FORMULA_OK) << formula_error_message(p);
        }
        double y = -1;
        const char* text = nullptr;
        if (c.missing == nullptr) {
            EXPECT_EQ(formula_calculate(p, &y), FORMULA_OK) << formula_error_message(p);
            EXPECT_EQ(y, c.expected);
            continue;
        }
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(form == 0 ? "formula_calculate" : "formula_calculate_text");
            const int status = form == 0 ? formula_calculate(p, &y) : formula_calculate_text(p, &text);
            EXPECT_EQ(status, FORMULA_ERROR_MISSING_VARIABLE) << formula_error_message(p);
            EXPECT_EQ(formula_error_code(p), FORMULA_ERROR_MISSING_VARIABLE);
            EXPECT_STREQ(formula_error_token(p), c.missing);
            EXPECT_EQ(formula_error_position(p), c.position);
            EXPECT_EQ(y, -1.0);
            EXPECT_EQ(text, nullptr);
        }
    }
}

// Whole columns: a variable with neither a column nor a value fails the call
// before any row; one given a value before keeps it for every row.
TEST(MissingVariableTest, ColumnsNeedAColumnOrAValue)
{
    const double a[] = {1.0, 2.0};
    const char* const names[] = {"a"};
    const double* const columns[] = {a};
    std::unique_ptr<formula_engine, decltype(&formula_engine_free)> engine(formula_engine_new(),
                                                                           &formula_engine_free);
    formula_engine* p = engine.get();
    ASSERT_EQ(formula_compile(p, "y = a + b"), FORMULA_OK);
    double results[2] = {-1, -1};
    EXPECT_EQ(formula_evaluate_columns(p, names, columns, 1, 2, results, nullptr), FORMULA_ERROR_MISSING_VARIABLE);
    EXPECT_STREQ(formula_error_token(p), "b");
    EXPECT_EQ(formula_error_position(p), 9);
    EXPECT_EQ(results[0], -1.0);
    ASSERT_EQ(formula_set_number(p, "b", 10), FORMULA_OK);
    EXPECT_EQ(formula_evaluate_columns(p, names, columns, 1, 2, results, nullptr), FORMULA_OK);
    EXPECT_EQ(results[0], 11.0);
    EXPECT_EQ(results[1], 12.0);
}

// The Error& forms change the error only once they are done: its message or
// token may be the operation's own argument, and is read whole, as a copy of
// it would be.
TEST(ErrorTextTest, MayBeTheNextOperationsArgument)
{
    struct OUTCOME {
        ErrorCode code;
        std::string message;
        int position;
        std::string token;
    };
    auto run = [](bool copied) {
        std::vector<OUTCOME> outcomes;
        Engine engine;
        Error error;
        auto keep = [&] { outcomes.push_back({error.code(), error.what(), error.position(), error.token()}); };
        engine.compile("y = a + (", error);
        const std::string message = error.what();
        engine.compile(copied ? std::string_view(message) : std::string_view(error.what()), error);
        keep();
        engine.compile("y = a + b");
        engine.set("nobody with a name longer than a short string's", 1.0, error);
        const std::string token = error.token();
        engine.set(copied ? std::string_view(token) : std::string_view(error.token()), 2.0, error);
        keep();
        engine.solve_for(copied ? std::string_view(token) : std::string_view(error.token()), error);
        keep();
        return outcomes;
    };
    const std::vector<OUTCOME> given = run(false);
    const std::vector<OUTCOME> copied = run(true);
    ASSERT_EQ(given.size(), copied.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(copied[i].message);
        EXPECT_EQ(given[i].code, copied[i].code);
        EXPECT_EQ(given[i].message, copied[i].message);
        EXPECT_EQ(given[i].position, copied[i].position);
        EXPECT_EQ(given[i].token, copied[i].token);
        EXPECT_NE(copied[i].code, ErrorCode::none);
    }
}

// Names with a control character, NUL included, are no variable's; every
// message shows the name whole, its control characters escaped.
TEST(ControlCharacterTest, NamesWithThemAreRefusedVisibly)
{
    using namespace std::string_literals;
    const std::string nul = "a\0b"s;
    Engine engine;
    Error error;
    EXPECT_FALSE(engine.compile("y = " + nul + " + 1", error));
    EXPECT_EQ(error.code(), ErrorCode::syntax);
    EXPECT_EQ(error.position(), 5);
    EXPECT_NE(error.message().find("'a\\u0000b'"), std::string::npos) << error.what();

    engine.compile("y = a + b");
    struct CASE {
        const char* what;
        std::function<void(Error&)> run;
    };
    const double values[] = {1.0};
    const CASE cases[] = {
        {"set", [&](Error& e) { engine.set(nul, 1.0, e); }},
        {"set_int32", [&](Error& e) { engine.set_int32(nul, 1, e); }},
        {"set of a formula", [&](Error& e) { engine.set(nul, "= 2", e); }},
        {"solve_for", [&](Error& e) { engine.solve_for(nul, e); }},
        {"a column", [&](Error& e) {
             const formula::Column columns[] = {{nul, values}};
             double result = 0;
             engine.evaluate_columns(columns, 1, 1, &result, nullptr, e);
         }},
        {"a builtin's word", [&](Error& e) { engine.call(nul, 1.0, e); }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        Error refused;
        c.run(refused);
        EXPECT_EQ(refused.code(), ErrorCode::invalid);
        EXPECT_NE(refused.message().find("'a\\u0000b'"), std::string::npos) << refused.what();
        EXPECT_EQ(refused.message().find('\0'), std::string::npos);
    }
}

}  // namespace

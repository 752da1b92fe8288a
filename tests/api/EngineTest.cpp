// formula::Engine: each operation on a table of formulas, each error in both
// forms (thrown, and set through Error&), the settings, and moving.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include <formula/formula.hpp>

#include "tests/api/ApiTestSupport.h"

namespace {

using formula::Engine;
using formula::Error;
using formula::ErrorCode;
using formula::Value;

// One variable given to an engine before the operation under test. FillsAndCalculates checks that
// missing() asks for these names in exactly the listed order, while the error test sets them
// directly without asking.
struct INPUT {
    const char* name;  // as missing() asks for it
    Value value;       // a text is a formula for the variable
};

// Each case compiles, then answers missing() one name at a time, so the inputs' order must match
// the engine's asking order. For "y = a * x + b" the values 2, 3 and 1 give 2 * 3 + 1 = 7. Giving
// a the formula "q = c + 1" makes the engine ask for c before b, giving (4 + 1) * 3 = 15.
TEST(EngineTest, FillsAndCalculates)
{
    struct CASE {
        const char* formula;
        std::vector<INPUT> inputs;
        Value expected;
    };
    const CASE cases[] = {
        {"y = a * x + b", {{"a", 2.0}, {"x", 3.0}, {"b", 1.0}}, 7.0},
        {"= 2 + 3", {}, 5.0},
        {"y = a / b", {{"a", Value::int32(7)}, {"b", Value::int32(2)}}, Value::int32(3)},
        {"y = a / b", {{"a", Value::int16(7)}, {"b", Value::int16(2)}}, Value::int16(3)},
        {"y = a * b", {{"a", "q = c + 1"}, {"c", 4.0}, {"b", 3.0}}, 15.0},
        {"y = sum(A1:A3)", {{"A1", 1.0}, {"A2", 2.0}, {"A3", 3.5}}, 6.5},
        {"y = A1:A2", {{"A1", 1.0}, {"A2", Value::int32(2)}}, Value({Value(1.0), Value::int32(2)})},
        {"y = größe * 2", {{"größe", 1.5}}, 3.0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.formula);
        Engine engine;
        engine.compile(c.formula);
        // The loop stops the case at the first input missing() no longer asks for, because
        // ASSERT_TRUE returns from the test body.
        for (const INPUT& input : c.inputs) {
            const std::optional<std::string> name = engine.missing();
            ASSERT_TRUE(name.has_value()) << "expected to be asked for " << input.name;
            EXPECT_EQ(*name, input.name);
            api_test::set_value(engine, *name, input.value);
        }
        // Once every input is given nothing is missing, and only then is the result compared.
        EXPECT_EQ(engine.missing(), std::nullopt);
        EXPECT_EQ(engine.calculate(), c.expected);
    }
}

// solve_for returns the rearranged formula as compact text, such as "x=((y-b)/a)" for "y = a * x +
// b". Compiling it in a fresh engine throws if the text does not parse, which fails the test.
TEST(EngineTest, SolvesAndTheSolutionCompiles)
{
    struct CASE {
        const char* formula;
        const char* name;
        const char* expected;
    };
    const CASE cases[] = {
        {"y = a * x + b", "x", "x=((y-b)/a)"},
        {"y = a - x", "x", "x=(a-y)"},
        {"y = sqrt(x)", "x", "x=square(y)"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.formula);
        Engine engine;
        engine.compile(c.formula);
        const std::string solved = engine.solve_for(c.name);
        EXPECT_EQ(solved, c.expected);
        Engine again;
        again.compile(solved);
    }
}

// builtin_id maps a word to a nonzero id and unknown words to 0. Calling by word and by id must
// give the same value. sin of 90 is 1 because engines start in degrees, and sum takes one list
// value.
TEST(EngineTest, CallsBuiltinsByWordAndById)
{
    struct CASE {
        const char* word;
        std::vector<Value> operands;
        Value expected;
    };
    const CASE cases[] = {
        {"sqrt", {16.0}, 4.0},
        {"+", {2.0, 3.0}, 5.0},
        {"mod", {7.0, 3.0}, 1.0},
        {"sin", {90.0}, 1.0},  // degrees, the default
        {"sum", {Value({Value(1.0), Value::int16(2), Value(3.0)})}, 6.0},
        {"/", {Value::int32(7), Value::int32(2)}, Value::int32(3)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.word);
        Engine engine;
        const int id = engine.builtin_id(c.word);
        EXPECT_NE(id, 0);
        // The operand count picks the one- or two-operand overload of call.
        if (c.operands.size() == 1) {
            EXPECT_EQ(engine.call(c.word, c.operands[0]), c.expected);
            EXPECT_EQ(engine.call(id, c.operands[0]), c.expected);
        } else {
            EXPECT_EQ(engine.call(c.word, c.operands[0], c.operands[1]), c.expected);
            EXPECT_EQ(engine.call(id, c.operands[0], c.operands[1]), c.expected);
        }
    }
    EXPECT_EQ(Engine().builtin_id("nosuchword"), 0);
}

// The operations, each run in its throwing form or its Error& form.
enum EOperation { OP_COMPILE, OP_MISSING, OP_SET_NUMBER, OP_SET_FORMULA, OP_CALCULATE, OP_SOLVE, OP_CALL };

// argument and operand serve each operation differently. OP_SET_NUMBER reads operand as a number,
// OP_SET_FORMULA reads it as text, and OP_CALL passes it to the builtin named by argument.
struct ERROR_CASE {
    const char* formula;  // compiled first when not null
    std::vector<INPUT> inputs;
    EOperation operation;
    const char* argument;  // the text, name or word the operation takes
    Value operand;
    ErrorCode expected;
};

// Runs the case's operation; quiet chooses the form.
void run(Engine& engine, const ERROR_CASE& c, Error* quiet)
{
    // The reference needs an object even in the throwing form, which never reads it.
    Error ignored;
    Error& error = quiet ? *quiet : ignored;
    switch (c.operation) {
    case OP_COMPILE:
        // Both arms of the conditional operator must be void, so the Error& forms' results are
        // cast away.
        quiet ? (void)engine.compile(c.argument, error) : engine.compile(c.argument);
        break;
    case OP_MISSING:
        quiet ? (void)engine.missing(error) : (void)engine.missing();
        break;
    case OP_SET_NUMBER:
        quiet ? (void)engine.set(c.argument, c.operand.as_number(), error) : engine.set(c.argument, c.operand.as_number());
        break;
    case OP_SET_FORMULA:
        quiet ? (void)engine.set(c.argument, std::string_view(c.operand.as_text()), error)
              : engine.set(c.argument, std::string_view(c.operand.as_text()));
        break;
    case OP_CALCULATE:
        quiet ? (void)engine.calculate(error) : (void)engine.calculate();
        break;
    case OP_SOLVE:
        quiet ? (void)engine.solve_for(c.argument, error) : (void)engine.solve_for(c.argument);
        break;
    case OP_CALL:
        quiet ? (void)engine.call(c.argument, c.operand, error) : (void)engine.call(c.argument, c.operand);
        break;
    }
}

TEST(EngineTest, ErrorsAreThrownOrSetWithTheSameCode)
{
    // Each case runs in both forms and must report the same code. A formula given to a variable
    // fails with its cause's code, such as syntax, and giving one to the target y is invalid.
    const ERROR_CASE cases[] = {
        {nullptr, {}, OP_COMPILE, "y = (a + * b", {}, ErrorCode::syntax},
        {nullptr, {}, OP_COMPILE, "y = a \xff", {}, ErrorCode::syntax},
        {nullptr, {}, OP_COMPILE, "y = a +", {}, ErrorCode::syntax},
        {"y = y + 1", {}, OP_MISSING, nullptr, {}, ErrorCode::self_reference},
        {"y = y + 1", {{"y", 1.0}}, OP_CALCULATE, nullptr, {}, ErrorCode::self_reference},
        {"y = a", {}, OP_SET_NUMBER, "nobody", 1.0, ErrorCode::invalid},
        // A formula that cannot be given says why in the code of its cause.
        {"y = a", {}, OP_SET_FORMULA, "a", "q = (", ErrorCode::syntax},
        {"y = a", {}, OP_SET_FORMULA, "y", "q = 2", ErrorCode::invalid},
        {nullptr, {}, OP_SET_FORMULA, "a", "q = 2", ErrorCode::no_formula},
        {nullptr, {}, OP_CALCULATE, nullptr, {}, ErrorCode::no_formula},
        {"y = a / b", {{"a", 1.0}, {"b", 0.0}}, OP_CALCULATE, nullptr, {}, ErrorCode::divide_by_zero},
        {"y = sqrt(a)", {{"a", -1.0}}, OP_CALCULATE, nullptr, {}, ErrorCode::invalid},
        {"y = fact(x)", {}, OP_SOLVE, "x", {}, ErrorCode::not_invertible},
        {"y = a + x", {}, OP_SOLVE, "nobody", {}, ErrorCode::invalid},
        {nullptr, {}, OP_SOLVE, "x", {}, ErrorCode::no_formula},
        {nullptr, {}, OP_CALL, "nosuchword", 1.0, ErrorCode::invalid},
        {nullptr, {}, OP_CALL, "sqrt", -1.0, ErrorCode::invalid},
        {nullptr, {}, OP_CALL, "recip", 0.0, ErrorCode::divide_by_zero},
        {nullptr, {}, OP_CALL, "mean", 1.0, ErrorCode::bad_value},
    };
    for (const ERROR_CASE& c : cases) {
        SCOPED_TRACE(std::string(c.formula ? c.formula : "(no formula)") + " / " + (c.argument ? c.argument : ""));
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "Error& form" : "throwing form");
            Engine engine;
            if (c.formula)
                engine.compile(c.formula);
            for (const INPUT& input : c.inputs)
                api_test::set_value(engine, input.name, input.value);
            // The error starts as overflow with a message, and no case expects overflow. A form
            // that fails without writing the error therefore fails the code check.
            Error error(ErrorCode::overflow, "left over from before");
            if (quiet) {
                run(engine, c, &error);
            } else {
                try {
                    run(engine, c, nullptr);
                    // ADD_FAILURE lets the checks below run. The error then still holds overflow,
                    // so the code check also reports the mismatch.
                    ADD_FAILURE() << "nothing thrown";
                } catch (const Error& thrown) {
                    error = thrown;
                }
            }
            EXPECT_EQ(error.code(), c.expected) << error.what();
            EXPECT_TRUE(error);
            EXPECT_FALSE(error.message().empty());
        }
    }
}

// On failure the Error& forms return false, an empty Value or an empty string. A failed compile
// leaves no formula, so calculate then reports no_formula. Each succeeding call resets the error
// to none with an empty message.
TEST(EngineTest, ErrorFormsAnswerNeutrallyAndSucceedingCallsResetTheError)
{
    Engine engine;
    Error error;
    EXPECT_FALSE(engine.compile("y = (", error));
    EXPECT_EQ(error.code(), ErrorCode::syntax);
    EXPECT_EQ(engine.calculate(error), Value());
    EXPECT_EQ(error.code(), ErrorCode::no_formula);
    EXPECT_EQ(engine.solve_for("x", error), "");

    EXPECT_TRUE(engine.compile("y = a + x", error));
    EXPECT_FALSE(error);
    EXPECT_EQ(error.message(), "");
    EXPECT_EQ(engine.missing(error), std::optional<std::string>("a"));
    // A failing set followed by a succeeding one shows the reset happens on each call, not only
    // after compile.
    EXPECT_FALSE(engine.set("nobody", 1.0, error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(engine.set("a", 1.0, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(engine.solve_for("x", error), "x=(y-a)");
    EXPECT_FALSE(error);
}

// Error derives from std::exception, so a catch of the standard type receives it, and its what()
// text is not empty.
TEST(EngineTest, ErrorsCatchAsStandardExceptions)
{
    Engine engine;
    try {
        engine.compile("y = (a + * b");
        FAIL() << "nothing thrown";
    } catch (const std::exception& error) {
        EXPECT_NE(dynamic_cast<const Error*>(&error), nullptr);
        EXPECT_STRNE(error.what(), "");
    }
}

TEST(EngineTest, AngleModesChangeTheTrigonometricBuiltins)
{
    struct CASE {
        formula::AngleMode mode;
        double right_angle;
    };
    // A right angle in each mode: 90 degrees, acos(0) radians and 100 grads. Its sine is 1 within
    // 1e-12, both through call and through a compiled formula.
    const CASE cases[] = {
        {formula::AngleMode::degrees, 90.0},
        {formula::AngleMode::radians, std::acos(0.0)},
        {formula::AngleMode::grads, 100.0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Engine engine;
        engine.set_angle_mode(c.mode);
        EXPECT_EQ(engine.angle_mode(), c.mode);
        EXPECT_NEAR(engine.call("sin", c.right_angle).as_number(), 1.0, 1e-12);
        engine.compile("y = sin(x)");
        engine.set("x", c.right_angle);
        EXPECT_NEAR(engine.calculate().as_number(), 1.0, 1e-12);
    }
    Engine engine;
    // An AngleMode value outside the three listed throws and leaves the mode at degrees.
    EXPECT_THROW(engine.set_angle_mode(static_cast<formula::AngleMode>(3)), Error);
    EXPECT_EQ(engine.angle_mode(), formula::AngleMode::degrees);
}

// The name set can change only while no formula is held. After compile it throws, and after clear
// it succeeds. The spreadsheet set reads int(2.5) as 2 and refuses floor as not_available.
TEST(EngineTest, NameSetsChooseTheWords)
{
    Engine engine;
    EXPECT_EQ(engine.name_set(), formula::NameSet::mathematical);
    engine.compile("y = floor(a)");
    EXPECT_THROW(engine.set_name_set(formula::NameSet::spreadsheet), Error);  // a formula is held
    engine.clear();
    engine.set_name_set(formula::NameSet::spreadsheet);
    EXPECT_EQ(engine.name_set(), formula::NameSet::spreadsheet);
    engine.compile("y = int(a)");
    engine.set("a", 2.5);
    EXPECT_EQ(engine.calculate(), Value(2.0));

    Error error;
    EXPECT_FALSE(engine.compile("y = floor(a)", error));
    EXPECT_EQ(error.code(), ErrorCode::not_available);
}

// Move construction and move assignment both carry over the formula and a's value, so a + 1 stays
// 2. The moved-from engine refuses compile with invalid.
TEST(EngineTest, MovesKeepTheFormula)
{
    Engine engine;
    engine.compile("y = a + 1");
    engine.set("a", 1.0);
    Engine moved(std::move(engine));
    EXPECT_EQ(moved.calculate(), Value(2.0));
    Engine assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.calculate(), Value(2.0));
    try {
        moved.compile("y = 1");  // NOLINT(bugprone-use-after-move): the documented refusal
        FAIL() << "a moved-from engine compiled";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::invalid);
    }
}

// The library must report exactly the version string the test build defines.
TEST(EngineTest, VersionIsTheProjects)
{
    EXPECT_EQ(formula::version(), FORMULA_TEST_VERSION);
}

}  // namespace

// The C interface: the flow of the documented example, each status with the
// engine's error, texts owned by the engine, and null arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <formula/formula.h>

namespace {

using CEnginePtr = std::unique_ptr<formula_engine, decltype(&formula_engine_free)>;

// The engine is freed by formula_engine_free when the pointer goes out of scope; a null result of
// formula_engine_new is checked by each test that needs an engine.
CEnginePtr NewEngine()
{
    return CEnginePtr(formula_engine_new(), &formula_engine_free);
}

TEST(CApiTest, FillsCalculatesAndSolves)
{
    CEnginePtr engine = NewEngine();
    ASSERT_NE(engine, nullptr);
    formula_engine* p = engine.get();
    // The table below lists the variables in the order formula_missing names them: e comes only
    // after b, because b's formula "= e - 1" is what brings e in.
    ASSERT_EQ(formula_compile(p, "y = a * x + b + c / d"), FORMULA_OK);
    const char* name = nullptr;
    const struct {
        const char* name;
        int (*set)(formula_engine*, const char*);
    } inputs[] = {
        {"a", [](formula_engine* e, const char* n) { return formula_set_number(e, n, 2.0); }},
        {"x", [](formula_engine* e, const char* n) { return formula_set_int16(e, n, 3); }},
        {"b", [](formula_engine* e, const char* n) { return formula_set_formula(e, n, "= e - 1"); }},
        {"e", [](formula_engine* e, const char* n) { return formula_set_number(e, n, 2.0); }},
        {"c", [](formula_engine* e, const char* n) { return formula_set_int32(e, n, 7); }},
        {"d", [](formula_engine* e, const char* n) { return formula_set_number(e, n, 2.0); }},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        ASSERT_EQ(formula_missing(p, &name), FORMULA_OK);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, input.name);
        // The name passed is the text formula_missing lent, not the table's own string.
        EXPECT_EQ(input.set(p, name), FORMULA_OK) << formula_error_message(p);
    }
    ASSERT_EQ(formula_missing(p, &name), FORMULA_OK);
    // A null name with FORMULA_OK means nothing is left unset.
    EXPECT_EQ(name, nullptr);
    double y = 0;
    ASSERT_EQ(formula_calculate(p, &y), FORMULA_OK);
    // a * x = 2 * 3 = 6, b = e - 1 = 1, and c / d with c an int32 of 7 and d 2.0 gives 3 rather
    // than 3.5: 6 + 1 + 3 = 10.
    EXPECT_EQ(y, 2.0 * 3 + 1 + 3);  // c / d divides integers: c decides
    const char* text = nullptr;
    ASSERT_EQ(formula_calculate_text(p, &text), FORMULA_OK);
    EXPECT_STREQ(text, "10");
    ASSERT_EQ(formula_solve_for(p, "x", &text), FORMULA_OK);
    // Solving undoes the terms in reverse: subtract c/d, then b's formula, then divide by a.
    EXPECT_STREQ(text, "x=(((y-(c/d))-(e-1))/a)");
    // After all of these succeeded the engine reports no error and an empty message.
    EXPECT_EQ(formula_error_code(p), FORMULA_OK);
    EXPECT_STREQ(formula_error_message(p), "");
}

TEST(CApiTest, CallsAndSettings)
{
    CEnginePtr engine = NewEngine();
    formula_engine* p = engine.get();
    double result = 0;
    EXPECT_EQ(formula_call(p, "sqrt", 16, &result), FORMULA_OK);
    EXPECT_EQ(result, 4.0);
    EXPECT_EQ(formula_call2(p, "mod", 7, 3, &result), FORMULA_OK);
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(formula_set_angle_mode(p, FORMULA_ANGLE_GRADS), FORMULA_OK);
    // In grads a right angle is 100, so its sine is 1 up to rounding.
    EXPECT_EQ(formula_call(p, "sin", 100, &result), FORMULA_OK);
    EXPECT_NEAR(result, 1.0, 1e-12);
    // 3 names no angle mode, so the call is refused rather than clamped.
    EXPECT_EQ(formula_set_angle_mode(p, 3), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_set_name_set(p, FORMULA_NAMES_SPREADSHEET), FORMULA_OK);
    EXPECT_EQ(formula_compile(p, "y = average(A1:A2)"), FORMULA_OK);
    // The name set cannot change while a formula compiled under the other one is held; after
    // formula_clear the same call succeeds.
    EXPECT_EQ(formula_set_name_set(p, FORMULA_NAMES_MATHEMATICAL), FORMULA_ERROR_INVALID);
    formula_clear(p);
    EXPECT_EQ(formula_set_name_set(p, FORMULA_NAMES_MATHEMATICAL), FORMULA_OK);
    EXPECT_STRNE(formula_version(), "");
}

TEST(CApiTest, FailuresKeepTheirError)
{
    struct CASE {
        const char* what;
        int (*run)(formula_engine*);
        int status;
    };
    // Each run returns the status of its last call; the calls before it only set the case up and
    // their statuses are ignored.
    const CASE cases[] = {
        {"syntax", [](formula_engine* e) { return formula_compile(e, "y = (a + * b"); }, FORMULA_ERROR_SYNTAX},
        {"no formula",
         [](formula_engine* e) {
             double y;
             return formula_calculate(e, &y);
         },
         FORMULA_ERROR_NO_FORMULA},
        {"unknown variable",
         [](formula_engine* e) {
             formula_compile(e, "y = a");
             return formula_set_number(e, "nobody", 1);
         },
         FORMULA_ERROR_INVALID},
        {"division by zero",
         [](formula_engine* e) {
             double y;
             // The operator "/" is called as a two-argument builtin.
             return formula_call2(e, "/", 1, 0, &y);
         },
         FORMULA_ERROR_DIVIDE_BY_ZERO},
        {"self-reference",
         [](formula_engine* e) {
             const char* name;
             formula_compile(e, "y = y * 2");
             // The cycle of y on itself is reported by formula_missing, not by the compile.
             return formula_missing(e, &name);
         },
         FORMULA_ERROR_SELF_REFERENCE},
        {"not a number",
         [](formula_engine* e) {
             double y;
             // A range is a value but not a number, so calculating y from it fails with
             // FORMULA_ERROR_BAD_VALUE.
             formula_compile(e, "y = A1:A2");
             formula_set_number(e, "A1", 1);
             formula_set_number(e, "A2", 2);
             return formula_calculate(e, &y);
         },
         FORMULA_ERROR_BAD_VALUE},
        {"not invertible",
         [](formula_engine* e) {
             const char* text;
             formula_compile(e, "y = fact(x)");
             return formula_solve_for(e, "x", &text);
         },
         FORMULA_ERROR_NOT_INVERTIBLE},
        {"solved for a name the formula does not hold",
         [](formula_engine* e) {
             const char* text;
             formula_compile(e, "y = a + x");
             return formula_solve_for(e, "z", &text);
         },
         FORMULA_ERROR_INVALID},
        {"solved with no formula",
         [](formula_engine* e) {
             const char* text;
             return formula_solve_for(e, "x", &text);
         },
         FORMULA_ERROR_NO_FORMULA},
        {"null text", [](formula_engine* e) { return formula_compile(e, nullptr); }, FORMULA_ERROR_INVALID},
        {"null name", [](formula_engine* e) { return formula_set_number(e, nullptr, 1); }, FORMULA_ERROR_INVALID},
        {"null result", [](formula_engine* e) { return formula_calculate(e, nullptr); }, FORMULA_ERROR_INVALID},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh engine per case, so no error is left over from the case before.
        CEnginePtr engine = NewEngine();
        EXPECT_EQ(c.run(engine.get()), c.status);
        EXPECT_EQ(formula_error_code(engine.get()), c.status);
        // Every failing status comes with a non-empty message.
        EXPECT_STRNE(formula_error_message(engine.get()), "");
        // The next call that succeeds forgets it.
        EXPECT_EQ(formula_compile(engine.get(), "y = 1"), FORMULA_OK);
        EXPECT_EQ(formula_error_code(engine.get()), FORMULA_OK);
        EXPECT_STREQ(formula_error_message(engine.get()), "");
        // The position is reset with the code and the message.
        EXPECT_EQ(formula_error_position(engine.get()), 0);
    }
}

// Each text the engine lent out, given back to the same engine as the next
// call's argument: the call reads it whole, as it would a copy, although the
// call replaces the text the engine keeps. (The sanitizer build tells a read
// of freed memory at once; the others see a copy's outcome differ.)
TEST(CApiTest, TextsHandedOutMayComeBackIn)
{
    // Everything a caller can observe after the second call.
    struct OUTCOME {
        int status;
        std::string message;
        int32_t position;
        std::string text;
    };
    struct CASE {
        const char* what;
        const char* (*lend)(formula_engine*);         // leaves a text of the engine's to pass back
        int (*use)(formula_engine*, const char*, const char**);  // the next call, taking it
    };
    const CASE cases[] = {
        {"an error message compiled",
         [](formula_engine* e) {
             formula_compile(e, "y = a + (");
             return formula_error_message(e);
         },
         [](formula_engine* e, const char* text, const char**) { return formula_compile(e, text); }},
        {"an error token compiled",
         [](formula_engine* e) {
             formula_compile(e, "y = a + * 2");
             return formula_error_token(e);
         },
         [](formula_engine* e, const char* text, const char**) { return formula_compile(e, text); }},
        {"an error message given as a formula",
         [](formula_engine* e) {
             formula_compile(e, "y = a + b");
             formula_set_number(e, "nobody at all, with a long name", 1);
             return formula_error_message(e);
         },
         [](formula_engine* e, const char* text, const char**) { return formula_set_formula(e, "a", text); }},
        {"a missing name solved for",
         [](formula_engine* e) {
             const char* name = nullptr;
             formula_compile(e, "y = a_variable_with_a_long_name * 2 + b");
             formula_missing(e, &name);
             return name;
         },
         [](formula_engine* e, const char* text, const char** out) { return formula_solve_for(e, text, out); }},
        {"a solved formula compiled",
         [](formula_engine* e) {
             const char* solved = nullptr;
             formula_compile(e, "y = a * x + b");
             formula_solve_for(e, "x", &solved);
             return solved;
         },
         [](formula_engine* e, const char* text, const char**) { return formula_compile(e, text); }},
        {"an error message as a builtin's word",
         [](formula_engine* e) {
             double y = 0;
             formula_call(e, "no such builtin word at all", 1, &y);
             return formula_error_message(e);
         },
         [](formula_engine* e, const char* text, const char**) {
             double y = 0;
             return formula_call(e, text, 1, &y);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice on its own engine: once passing back the engine's own pointer, once
        // a copy taken before the call; both outcomes must match.
        auto run = [&](bool bCopy) {
            CEnginePtr engine = NewEngine();
            formula_engine* p = engine.get();
            const char* lent = c.lend(p);
            EXPECT_NE(lent, nullptr);
            // The copy is taken before the next call, so it survives the engine replacing the text
            // it lent.
            const std::string copy = lent != nullptr ? lent : "";
            const char* text = nullptr;
            OUTCOME outcome;
            outcome.status = c.use(p, bCopy ? copy.c_str() : lent, &text);
            outcome.message = formula_error_message(p);
            outcome.position = formula_error_position(p);
            // Only the solve case writes text; the others leave it null, which compares as "".
            outcome.text = text != nullptr ? text : "";
            return outcome;
        };
        const OUTCOME given = run(false);
        const OUTCOME copied = run(true);
        EXPECT_EQ(given.status, copied.status);
        EXPECT_EQ(given.message, copied.message);
        EXPECT_EQ(given.position, copied.position);
        EXPECT_EQ(given.text, copied.text);
    }
}

// No C++ exception crosses an entry point: a count no memory can hold is a
// status and a message, like exhausted memory.
TEST(CApiTest, NoExceptionLeavesAnEntryPoint)
{
    CEnginePtr engine = NewEngine();
    formula_engine* p = engine.get();
    ASSERT_EQ(formula_compile(p, "y = a * 2"), FORMULA_OK);
    const char* const names[] = {"a"};
    const double values[] = {1.0};
    const double* const columns[] = {values};
    double results[1] = {-1};
    // SIZE_MAX is a count no memory can hold; the call must fail with a status instead of letting
    // an allocation exception escape.
    EXPECT_EQ(formula_evaluate_columns(p, names, columns, SIZE_MAX, 1, results, nullptr),
              FORMULA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(formula_error_code(p), FORMULA_ERROR_OUT_OF_MEMORY);
    EXPECT_STRNE(formula_error_message(p), "");
    // On failure the results are left untouched: the -1 written beforehand is still there.
    EXPECT_EQ(results[0], -1.0);
    // The engine is as it was.
    EXPECT_EQ(formula_evaluate_columns(p, names, columns, 1, 1, results, nullptr), FORMULA_OK);
    EXPECT_EQ(results[0], 2.0);
}

// A name with a control character is no variable's, and the message shows
// the character escaped rather than cut or printed raw.
TEST(CApiTest, NamesWithControlCharactersAreRefusedVisibly)
{
    CEnginePtr engine = NewEngine();
    formula_engine* p = engine.get();
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // the single character 0x1b, not 0x01 followed by b.
    EXPECT_EQ(formula_compile(p, "y = a\x01" "b + 1"), FORMULA_ERROR_SYNTAX);
    EXPECT_NE(std::string(formula_error_message(p)).find("a\\u0001b"), std::string::npos)
        << formula_error_message(p);
    EXPECT_EQ(formula_error_position(p), 5);
    ASSERT_EQ(formula_compile(p, "y = a + 1"), FORMULA_OK);
    EXPECT_EQ(formula_set_number(p, "a\x1b[2J", 1), FORMULA_ERROR_INVALID);
    EXPECT_NE(std::string(formula_error_message(p)).find("'a\\u001b[2J'"), std::string::npos)
        << formula_error_message(p);
}

TEST(CApiTest, ANullEngineIsRefused)
{
    // With a null engine every call is refused with FORMULA_ERROR_INVALID and writes nothing
    // through its result pointers.
    double y = 0;
    const char* text = nullptr;
    EXPECT_EQ(formula_compile(nullptr, "y = 1"), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_missing(nullptr, &text), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_set_number(nullptr, "a", 1), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_calculate(nullptr, &y), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_solve_for(nullptr, "x", &text), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_call(nullptr, "sqrt", 4, &y), FORMULA_ERROR_INVALID);
    // A null engine has no error to report: the code is FORMULA_OK and the message is "".
    EXPECT_EQ(formula_error_code(nullptr), FORMULA_OK);
    EXPECT_STREQ(formula_error_message(nullptr), "");
    // Clearing and freeing a null engine do nothing.
    formula_clear(nullptr);
    formula_engine_free(nullptr);
}

}  // namespace

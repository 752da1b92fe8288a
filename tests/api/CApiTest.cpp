// The C interface: the flow of the documented example, each status with the
// engine's error, texts owned by the engine, and null arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <formula/formula.h>

namespace {

using CEnginePtr = std::unique_ptr<formula_engine, decltype(&formula_engine_free)>;

CEnginePtr NewEngine()
{
    return CEnginePtr(formula_engine_new(), &formula_engine_free);
}

TEST(CApiTest, FillsCalculatesAndSolves)
{
    CEnginePtr engine = NewEngine();
    ASSERT_NE(engine, nullptr);
    formula_engine* p = engine.get();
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
        EXPECT_EQ(input.set(p, name), FORMULA_OK) << formula_error_message(p);
    }
    ASSERT_EQ(formula_missing(p, &name), FORMULA_OK);
    EXPECT_EQ(name, nullptr);
    double y = 0;
    ASSERT_EQ(formula_calculate(p, &y), FORMULA_OK);
    EXPECT_EQ(y, 2.0 * 3 + 1 + 3);  // c / d divides integers: c decides
    const char* text = nullptr;
    ASSERT_EQ(formula_calculate_text(p, &text), FORMULA_OK);
    EXPECT_STREQ(text, "10");
    ASSERT_EQ(formula_solve_for(p, "x", &text), FORMULA_OK);
    EXPECT_STREQ(text, "x=(((y-(c/d))-(e-1))/a)");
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
    EXPECT_EQ(formula_call(p, "sin", 100, &result), FORMULA_OK);
    EXPECT_NEAR(result, 1.0, 1e-12);
    EXPECT_EQ(formula_set_angle_mode(p, 3), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_set_name_set(p, FORMULA_NAMES_SPREADSHEET), FORMULA_OK);
    EXPECT_EQ(formula_compile(p, "y = average(A1:A2)"), FORMULA_OK);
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
             return formula_call2(e, "/", 1, 0, &y);
         },
         FORMULA_ERROR_DIVIDE_BY_ZERO},
        {"self-reference",
         [](formula_engine* e) {
             const char* name;
             formula_compile(e, "y = y * 2");
             return formula_missing(e, &name);
         },
         FORMULA_ERROR_SELF_REFERENCE},
        {"not a number",
         [](formula_engine* e) {
             double y;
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
        CEnginePtr engine = NewEngine();
        EXPECT_EQ(c.run(engine.get()), c.status);
        EXPECT_EQ(formula_error_code(engine.get()), c.status);
        EXPECT_STRNE(formula_error_message(engine.get()), "");
        // The next call that succeeds forgets it.
        EXPECT_EQ(formula_compile(engine.get(), "y = 1"), FORMULA_OK);
        EXPECT_EQ(formula_error_code(engine.get()), FORMULA_OK);
        EXPECT_STREQ(formula_error_message(engine.get()), "");
        EXPECT_EQ(formula_error_position(engine.get()), 0);
    }
}

TEST(CApiTest, ANullEngineIsRefused)
{
    double y = 0;
    const char* text = nullptr;
    EXPECT_EQ(formula_compile(nullptr, "y = 1"), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_missing(nullptr, &text), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_set_number(nullptr, "a", 1), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_calculate(nullptr, &y), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_solve_for(nullptr, "x", &text), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_call(nullptr, "sqrt", 4, &y), FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_error_code(nullptr), FORMULA_OK);
    EXPECT_STREQ(formula_error_message(nullptr), "");
    formula_clear(nullptr);
    formula_engine_free(nullptr);
}

}  // namespace

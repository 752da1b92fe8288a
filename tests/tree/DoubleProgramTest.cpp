// The double program against the tree it is built from: for every formula,
// input and angle mode, the same value bit for bit or the same error (the
// corpus and random rows run in DifferentialTest.cpp); no program where the
// tree computes with something other than doubles; no run while a variable
// holds anything but a double; and the listing of the codes a few formulas
// compile to, with fusion and without.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "platform/AutoVariant.h"
#include "tests/support/NumberText.h"
#include "tests/tree/EvaluatorOutcome.h"
#include "tree/BuiltinNode.h"
#include "tree/DoubleProgram.h"
#include "values/FormulaError.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const char* const VARIABLES[] = {"a", "b", "c", "d", "e"};

const CExprNode* ExpressionOf(const CFormulaEngine& engine)
{
    return static_cast<const CBuiltinNode&>(*engine.GetFormula()).GetRight();
}

// Formulas made only of what the program computes: every builtin that takes
// doubles to a double, in both operand positions, and conditionals over each
// comparison.
const char* const PROGRAM_FORMULAS[] = {
    "y = a*b + c/d - sqrt(e)",
    "y = ((a+b)*(c-d)/(e+1) + sin(a)*cos(b) - a^2 + abs(c-d)) * 2.5",
    "y = if(a > b, a - b, b - a)",
    "y = if(a = b, 1, if(a < c, recip(a), if(d <> e, atan2(a, b), 7)))",
    "y = acos(a) + asin(b) + atan(c) + exp10(d) + tan(e)",
    "y = log(a) - ln(b) * exp(c) / fact(d) + floor(e)",
    "y = frac(a) + ceil(b) + sign(c) + trunc(d) + round(e)",
    "y = sinh(a) * cosh(b) - tanh(c) + square(d) - mod(e, a) + mod(b, 0)",
    "y = a / (b - b) + c",
    "y = (a + if(b < c, d * e, e / d)) / (1 - if(a > 0, 1, 0))",
    "y = -a * -(b - c) - -d",
    // Operands read by the operation itself in every position, and tests of
    // variables, numbers and computed values on either side.
    "y = 2*a - 3/b + c^2 - 2^d + atan2(1, e) + mod(a, 3) + (a - 1) * (2 + b) / (4 - c)",
    "y = if(a < 1, 2, 3) + if(1 < b, c, d) + if(a + b > 2, e, a) + if(a * b < c * d, 1, 2) + if(a > b + c, 4, 5)",
    "y = sqrt(4) + -(2) + abs(-a) + sqrt(a + b) - -sqrt(c) + sin(2) * cos(a + 1)",
};

// Inputs for a to e: ordinary numbers, zeros of both signs, domain edges,
// NaN and infinities, overflowing products, and angles in each unit's range.
const double INPUTS[][5] = {
    {1.5, 2.0, 10.0, 4.0, 16.0},
    {0.0, -0.0, 0.0, 0.0, -0.0},
    {-1.0, 2.0, -3.0, 0.5, -16.0},
    {NaN, 1.0, INF, -INF, 1e308},
    {1e308, 1e308, 1e-308, 3.0, 0.25},
    {90.0, 45.0, 180.0, 270.0, 400.0},
    {0.5, 0.5, 2.5, -2.5, 170.5},
};

// The program of strFormula, with fusion and without, against its tree for
// every input and angle mode.
void ExpectProgramGivesWhatTheTreeGives(const std::string& strFormula)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile(strFormula), 0) << strFormula;
    CDoubleProgram fused;
    CDoubleProgram unfused;
    ASSERT_TRUE(fused.Build(ExpressionOf(engine), FUSION_ON)) << strFormula;
    ASSERT_TRUE(unfused.Build(ExpressionOf(engine), FUSION_OFF)) << strFormula;
    for (const auto& inputs : INPUTS) {
        for (std::size_t i = 0; i < 5; ++i)
            engine.AssignVariable(VARIABLES[i], CAutoVariant::FromDouble(inputs[i]));
        for (int nAngleMode : {ANGLE_DEGREES, ANGLE_RADIANS, ANGLE_GRADS}) {
            SCOPED_TRACE(strFormula + ", a = " + NumberText(inputs[0]) + ", angle mode " + std::to_string(nAngleMode));
            const std::string strTree = TreeOutcome(ExpressionOf(engine), nAngleMode);
            EXPECT_EQ(ProgramOutcome(fused, nAngleMode), strTree) << "fused: " << fused.GetListing();
            EXPECT_EQ(ProgramOutcome(unfused, nAngleMode), strTree) << "unfused: " << unfused.GetListing();
        }
    }
}

TEST(DoubleProgramTest, GivesWhatTheTreeGives)
{
    for (const char* pszFormula : PROGRAM_FORMULAS)
        ExpectProgramGivesWhatTheTreeGives(pszFormula);
}

// Every operator around every operation on two operands read from the code
// (variables and numbers in each order: the forms VV, VC and CV) and around a
// one-operand builtin of a variable, where the fused codes stand, with the
// errors of either in the order the tree raises them. A branch's last
// operation is not fused with the operator after the conditional, where the
// other branch's jump lands.
TEST(DoubleProgramTest, FusedOperationsGiveWhatTheTreeGives)
{
    for (const char* pszOuter : {" + ", " - ", " * ", " / "}) {
        const std::string strOuter = pszOuter;
        std::string strFormula = "y = e";
        for (const char* pszInner : {"+", "-", "*", "/", "^"}) {
            const std::string strInner = pszInner;
            strFormula += strOuter + "(a" + strInner + "b)" + strOuter + "(c" + strInner + "2)" + strOuter + "(3" +
                          strInner + "d)";
        }
        for (const char* pszUnary : {"sqrt(a)", "-b", "abs(c)", "sin(d)", "cos(e)"})
            strFormula += strOuter + pszUnary;
        ExpectProgramGivesWhatTheTreeGives(strFormula);
        ExpectProgramGivesWhatTheTreeGives("y = e" + strOuter + "if(a > b, c - d, sqrt(c))" + strOuter + "(a * b)");
    }
}

// What the tree computes with integers, arrays or random numbers is left to
// the tree.
TEST(DoubleProgramTest, IsNotBuiltForTreesThatLeaveDoubles)
{
    const char* const formulas[] = {
        "y = sum(A1:A3) + a",      // a range is an array
        "y = rand() + a",          // a random number is an integer, and drawing it is an effect
        "y = bitand(a, b)",        // bitwise work is on integers
        "y = if(a > b, bitnot(c), c)",  // even in one branch only
    };
    for (const char* pszFormula : formulas) {
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(pszFormula), 0) << pszFormula;
        CDoubleProgram program;
        EXPECT_FALSE(program.Build(ExpressionOf(engine))) << pszFormula;
        EXPECT_TRUE(program.IsEmpty());
        double dValue = 0.0;
        EXPECT_FALSE(program.Run(ANGLE_RADIANS, dValue));
    }
}

// A variable holding an integer, a text or nothing stops the program before
// it has read the variable; an error met before that point is the tree's own.
TEST(DoubleProgramTest, RunsOnlyWhileEveryVariableHoldsADouble)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a / b + c"), 0);
    CDoubleProgram program;
    ASSERT_TRUE(program.Build(ExpressionOf(engine)));
    double dValue = 0.0;
    EXPECT_FALSE(program.Run(ANGLE_RADIANS, dValue));  // no values yet

    engine.AssignVariable("a", CAutoVariant::FromDouble(6));
    engine.AssignVariable("b", CAutoVariant::FromDouble(4));
    engine.AssignVariable("c", CAutoVariant::FromDouble(1));
    ASSERT_TRUE(program.Run(ANGLE_RADIANS, dValue));
    EXPECT_EQ(dValue, 2.5);

    VARIANT integer;
    VariantInit(&integer);
    integer.vt = VT_I4;
    integer.lVal = 1;
    engine.AssignVariable("c", integer);
    EXPECT_FALSE(program.Run(ANGLE_RADIANS, dValue));

    engine.AssignVariable("b", CAutoVariant::FromDouble(0));
    EXPECT_EQ(ProgramOutcome(program, ANGLE_RADIANS), ErrorOutcome(FERR_DIVIDE_BY_ZERO));
    EXPECT_EQ(TreeOutcome(ExpressionOf(engine), ANGLE_RADIANS), ErrorOutcome(FERR_DIVIDE_BY_ZERO));
}

// Stacks deeper than the running call keeps in its frame.
TEST(DoubleProgramTest, DeepRightNestingRuns)
{
    std::string strFormula = "y = a";
    std::string strClose;
    for (int i = 0; i < 300; ++i) {
        strFormula += " + (a";
        strClose += ")";
    }
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile(strFormula + strClose), 0);
    engine.AssignVariable("a", CAutoVariant::FromDouble(0.5));
    CDoubleProgram program;
    ASSERT_TRUE(program.Build(ExpressionOf(engine)));
    double dValue = 0.0;
    ASSERT_TRUE(program.Run(ANGLE_RADIANS, dValue));
    EXPECT_EQ(dValue, 150.5);
}

struct LISTING_CASE {
    const char* pszFormula;
    std::int32_t nNameSet;
    const char* pszFused;    // the listing with fusion on
    const char* pszUnfused;  // and off
};

// Operands read by the codes themselves, an operator fused with the code of
// its right operand where fusion is on, a conditional that tests and jumps
// over the branch it does not take, and a jump to the end made the end.
const LISTING_CASE LISTING_CASES[] = {
    {"y = a*b + c/d - sqrt(e)", NAMESET_FIRST, "multiply_vv a b; add_divide_vv c d; subtract_sqrt_v e; end",
     "multiply_vv a b; divide_vv c d; add_pa; sqrt_v e; subtract_pa; end"},
    {"y = ((a+b)*(c-d)/(e+1) + sin(a)*cos(b) - a^2 + abs(c-d)) * 2.5", NAMESET_FIRST,
     "add_vv a b; multiply_subtract_vv c d; divide_add_vc e 1; sin_v a; multiply_cos_v b; add_pa; "
     "subtract_power_vc a 2; subtract_vv c d; abs_a; add_pa; multiply_ac 2.5; end",
     "add_vv a b; subtract_vv c d; multiply_pa; add_vc e 1; divide_pa; sin_v a; cos_v b; multiply_pa; add_pa; "
     "power_vc a 2; subtract_pa; subtract_vv c d; abs_a; add_pa; multiply_ac 2.5; end"},
    {"y = -a ^ 2.5 - -0.001", NAMESET_FIRST,
     "power_vc a 2.5; unary_a neg; push_c 0.001; unary_a neg; subtract_pa; end",
     "power_vc a 2.5; unary_a neg; push_c 0.001; unary_a neg; subtract_pa; end"},
    {"y = if(a > b, a - b, b - a)", NAMESET_FIRST, "test_vv > a b 3; subtract_vv a b; end; subtract_vv b a; end",
     "test_vv > a b 3; subtract_vv a b; end; subtract_vv b a; end"},
    {"y = if(a <> 0, atan2(a, 1), mod(b, 3)) * 2", NAMESET_FIRST,
     "test_vc <> a 0 3; binary_vc atan2 a 1; jump 4; binary_vc mod b 3; multiply_ac 2; end",
     "test_vc <> a 0 3; binary_vc atan2 a 1; jump 4; binary_vc mod b 3; multiply_ac 2; end"},
    {"y = int(a) + average(A1:A2)", NAMESET_SECOND, "", ""},
    {"y = int(a) / 4", NAMESET_SECOND, "unary_v int a; divide_ac 4; end", "unary_v int a; divide_ac 4; end"},
    // No code takes in the operator after a conditional, where the jump
    // over the else branch lands.
    {"y = e - if(a > b, c - d, sqrt(c)) - sqrt(a)", NAMESET_FIRST,
     "push_v e; test_vv > a b 4; subtract_vv c d; jump 5; sqrt_v c; subtract_pa; subtract_sqrt_v a; end",
     "push_v e; test_vv > a b 4; subtract_vv c d; jump 5; sqrt_v c; subtract_pa; sqrt_v a; subtract_pa; end"},
    {"y = if(a > b, if(c > d, 1, 2), if(d > e, 3, 4)) - sqrt(a)", NAMESET_FIRST,
     "test_vv > a b 6; test_vv > c d 4; push_c 1; jump 5; push_c 2; jump 10; test_vv > d e 9; push_c 3; jump 10; "
     "push_c 4; subtract_sqrt_v a; end",
     "test_vv > a b 6; test_vv > c d 4; push_c 1; jump 5; push_c 2; jump 10; test_vv > d e 9; push_c 3; jump 10; "
     "push_c 4; sqrt_v a; subtract_pa; end"},
    {"y = mod(a, b) * mod(c, 2) - mod(3, d) / mod(a + b, c)", NAMESET_FIRST,
     "binary_vv mod a b; binary_vc mod c 2; multiply_pa; binary_cv mod 3 d; add_vv a b; binary_av mod c; divide_pa; "
     "subtract_pa; end",
     "binary_vv mod a b; binary_vc mod c 2; multiply_pa; binary_cv mod 3 d; add_vv a b; binary_av mod c; divide_pa; "
     "subtract_pa; end"},
};

TEST(DoubleProgramTest, ListingShowsTheCodesThatRun)
{
    for (const LISTING_CASE& row : LISTING_CASES) {
        SCOPED_TRACE(row.pszFormula);
        CFormulaEngine engine;
        ASSERT_TRUE(engine.SetBuiltinNameSet(row.nNameSet));
        ASSERT_EQ(engine.Compile(row.pszFormula), 0);
        for (const EFusion eFusion : {FUSION_ON, FUSION_OFF}) {
            const char* pszListing = eFusion == FUSION_ON ? row.pszFused : row.pszUnfused;
            CDoubleProgram program;
            EXPECT_EQ(program.Build(ExpressionOf(engine), eFusion), *pszListing != '\0');
            EXPECT_EQ(program.GetListing(), pszListing) << "fusion " << eFusion;
        }
    }
}

}  // namespace

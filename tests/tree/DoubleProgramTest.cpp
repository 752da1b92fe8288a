// The double program against the tree it is built from: for every formula,
// input and angle mode, the same value bit for bit or the same error; no
// program where the tree computes with something other than doubles; and no
// run while a variable holds anything but a double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "tree/BuiltinNode.h"
#include "tree/DoubleProgram.h"
#include "values/FormulaError.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const char* const VARIABLES[] = {"a", "b", "c", "d", "e"};

VARIANT Number(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

const CExprNode* ExpressionOf(const CFormulaEngine& engine)
{
    return static_cast<const CBuiltinNode&>(*engine.GetFormula()).GetRight();
}

// A value or an error code, written so that a failed comparison shows both.
std::string Describe(bool bRan, std::int32_t nError, double dValue)
{
    if (!bRan)
        return "not run";
    if (nError != 0)
        return "error " + std::to_string(nError);
    std::uint64_t nBits = 0;
    std::memcpy(&nBits, &dValue, sizeof nBits);
    // Every NaN is the same outcome; other values must agree in every bit.
    return std::isnan(dValue) ? "NaN" : std::to_string(dValue) + " bits " + std::to_string(nBits);
}

std::string TreeOutcome(const CExprNode* pExpression, int nAngleMode)
{
    try {
        CValue value = pExpression->Evaluate(nAngleMode);
        if (value.GetType() != VT_R8)
            return "type " + std::to_string(value.GetType());
        return Describe(true, 0, value.GetVariant().dblVal);
    } catch (const CFormulaError& error) {
        return Describe(true, error.m_nCode, 0.0);
    }
}

std::string ProgramOutcome(const CDoubleProgram& program, int nAngleMode)
{
    try {
        double dValue = 0.0;
        const bool bRan = program.Run(nAngleMode, dValue);
        return Describe(bRan, 0, dValue);
    } catch (const CFormulaError& error) {
        return Describe(true, error.m_nCode, 0.0);
    }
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

TEST(DoubleProgramTest, GivesWhatTheTreeGives)
{
    for (const char* pszFormula : PROGRAM_FORMULAS) {
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(pszFormula), 0) << pszFormula;
        CDoubleProgram program;
        ASSERT_TRUE(program.Build(ExpressionOf(engine))) << pszFormula;
        for (const auto& inputs : INPUTS) {
            for (std::size_t i = 0; i < 5; ++i)
                engine.AssignVariable(VARIABLES[i], Number(inputs[i]));
            for (int nAngleMode : {ANGLE_DEGREES, ANGLE_RADIANS, ANGLE_GRADS}) {
                SCOPED_TRACE(std::string(pszFormula) + ", a = " + std::to_string(inputs[0]) +
                             ", angle mode " + std::to_string(nAngleMode));
                EXPECT_EQ(ProgramOutcome(program, nAngleMode), TreeOutcome(ExpressionOf(engine), nAngleMode));
            }
        }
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

    engine.AssignVariable("a", Number(6));
    engine.AssignVariable("b", Number(4));
    engine.AssignVariable("c", Number(1));
    ASSERT_TRUE(program.Run(ANGLE_RADIANS, dValue));
    EXPECT_EQ(dValue, 2.5);

    VARIANT integer;
    VariantInit(&integer);
    integer.vt = VT_I4;
    integer.lVal = 1;
    engine.AssignVariable("c", integer);
    EXPECT_FALSE(program.Run(ANGLE_RADIANS, dValue));

    engine.AssignVariable("b", Number(0));
    EXPECT_EQ(ProgramOutcome(program, ANGLE_RADIANS), "error " + std::to_string(FERR_DIVIDE_BY_ZERO));
    EXPECT_EQ(TreeOutcome(ExpressionOf(engine), ANGLE_RADIANS), "error " + std::to_string(FERR_DIVIDE_BY_ZERO));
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
    engine.AssignVariable("a", Number(0.5));
    CDoubleProgram program;
    ASSERT_TRUE(program.Build(ExpressionOf(engine)));
    double dValue = 0.0;
    ASSERT_TRUE(program.Run(ANGLE_RADIANS, dValue));
    EXPECT_EQ(dValue, 150.5);
}

}  // namespace

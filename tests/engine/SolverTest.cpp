// Solving a formula for one of its variables. Each rearranged text is compiled
// again and calculated: it must give back the value the variable had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "values/FormulaError.h"

namespace {

// A variable's name and the number Evaluate assigns to it; the round-trip test matches the name to
// the solved-for name through SameText.
struct CInput {
    const char* pszName;
    double dValue;
};

// Wraps a double in a CValue, whose VARIANT is what AssignVariable takes.
CValue Number(double d)
{
    CValue v;
    v.SetDouble(d);
    return v;
}

// Compiles strText in a new engine, gives it the inputs, calculates.
double Evaluate(const std::string& strText, const std::vector<CInput>& inputs, std::int16_t nAngleMode)
{
    // Each call gets a new engine, so nothing compiled or assigned for one text is seen by the
    // next. The case's angle mode is used for both the formula and its rearranged text.
    CFormulaEngine engine;
    engine.SetAngleMode(nAngleMode);
    EXPECT_EQ(engine.Compile(strText), 0) << strText;
    for (const CInput& input : inputs)
        engine.AssignVariable(input.pszName, Number(input.dValue).GetVariant());
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(engine.Calculate(&result), 0) << strText;
    // Attach hands the result VARIANT to a CValue so it can be read back as a double.
    CValue value;
    value.Attach(result);
    return value.GetDouble();
}

// SolveFor must answer the exact text, and that text must give back the variable's input when it
// is calculated from the target's value and the other inputs. For "y = a - x" with a = 2 and x =
// 5, y is -3, and x=(a-y) gives 2 - (-3) = 5.
TEST(SolverTest, RearrangedFormulasGiveBackTheVariable)
{
    struct {
        const char* pszFormula;
        const char* pszSolveFor;
        const char* pszExpected;
        std::vector<CInput> inputs;  // every variable but the target
        // Cases without a fifth member are in degrees. The tan case runs in radians and the asin
        // case in grads, so the round trip is checked in each mode.
        std::int16_t nAngleMode = ANGLE_DEGREES;
    } const cases[] = {
        {"y = x", "x", "x=y", {{"x", 3}}},
        {"y = a + x", "x", "x=(y-a)", {{"a", 2}, {"x", 5}}},
        {"y = x + a", "x", "x=(y-a)", {{"a", 2}, {"x", 5}}},
        {"y = a - x", "x", "x=(a-y)", {{"a", 2}, {"x", 5}}},
        {"y = x - a", "x", "x=(y+a)", {{"a", 2}, {"x", 5}}},
        {"y = a * x", "x", "x=(y/a)", {{"a", 4}, {"x", 5}}},
        {"y = a / x", "x", "x=(a/y)", {{"a", 4}, {"x", 5}}},
        {"y = x / a", "x", "x=(y*a)", {{"a", 4}, {"x", 5}}},
        {"y = -x", "x", "x=(-y)", {{"x", 5}}},
        {"y = 2 * (a + x)", "x", "x=((y/2)-a)", {{"a", 1}, {"x", 5}}},
        {"Y = (A + x) / (b - 1)", "X", "X=((Y*(b-1))-A)", {{"a", 3}, {"b", 5}, {"x", 7}}},
        {"y = a - (b - x)", "x", "x=(b-(a-y))", {{"a", 3}, {"b", 5}, {"x", 7}}},
        {"y = sqrt(x)", "x", "x=square(y)", {{"x", 9}}},
        {"y = square(x) + 1", "x", "x=sqrt((y-1))", {{"x", 3}}},
        {"y = exp(x)", "x", "x=ln(y)", {{"x", 1.5}}},
        {"y = ln(x)", "x", "x=exp(y)", {{"x", 1.5}}},
        {"y = log(x)", "x", "x=exp10(y)", {{"x", 1.5}}},
        {"y = exp10(x)", "x", "x=log(y)", {{"x", 1.5}}},
        {"y = sin(x)", "x", "x=asin(y)", {{"x", 30}}},
        {"y = cos(x)", "x", "x=acos(y)", {{"x", 60}}},
        {"y = tan(x)", "x", "x=atan(y)", {{"x", 0.5}}, ANGLE_RADIANS},
        {"y = asin(x)", "x", "x=sin(y)", {{"x", 0.5}}, ANGLE_GRADS},
        {"y = recip(x)", "x", "x=recip(y)", {{"x", 8}}},
        {"y = x * 100000000000000000000", "x", "x=(y/100000000000000000000)", {{"x", 3}}},
        {"y = x * 0.00000015 + 1", "x", "x=((y-1)/0.00000015)", {{"x", 3}}},
        {"y = 3 - exp(2 * x)", "x", "x=(ln((3-y))/2)", {{"x", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszFormula) + " for " + c.pszSolveFor);
        CFormulaEngine engine;
        engine.SetAngleMode(c.nAngleMode);
        ASSERT_EQ(engine.Compile(c.pszFormula), 0);
        std::int32_t nStatus = -1;
        // The solved text spells the solved variable as it was asked for and every other name as
        // the formula spells it. Solving "Y = (A + x) / (b - 1)" for "X" gives X=((Y*(b-1))-A).
        const CString strSolved = engine.SolveFor(c.pszSolveFor, &nStatus);
        ASSERT_EQ(nStatus, 0);
        EXPECT_EQ(strSolved, c.pszExpected);

        // The target's value from the inputs, then the variable's from the target's.
        const std::string strTarget(1, c.pszFormula[0]);
        // The target's name is the formula's first character, so every formula here starts with a
        // one-letter target. All inputs, the variable's own included, go to the forward
        // calculation.
        const double dTarget = Evaluate(c.pszFormula, c.inputs, c.nAngleMode);
        std::vector<CInput> backInputs = {{strTarget.c_str(), dTarget}};
        double dExpected = 0;
        // The input whose name matches the solved variable (by SameText, so "x" matches "X")
        // becomes the expected value. Every other input goes, with the target, to the back
        // calculation. For "y = 2 * (a + x)" with a = 1 and x = 5, the back calculation gets y =
        // 12 and a = 1, and ((12/2)-1) is 5.
        for (const CInput& input : c.inputs) {
            if (SameText(input.pszName, c.pszSolveFor))
                dExpected = input.dValue;
            else
                backInputs.push_back(input);
        }
        // The tolerance is 1e-9 of the expected value, but never less than 1e-9: 3e-8 for x = 30
        // in the sine case, and 1e-9 for x = -1.
        EXPECT_NEAR(Evaluate(strSolved, backInputs, c.nAngleMode), dExpected, 1e-9 * std::max(1.0, std::abs(dExpected)));
    }
}

// The same round trip with integers. The solved text, given a = 12 and the first engine's y, must
// give back exactly -37 as a 4-byte integer.
TEST(SolverTest, IntegerBuiltinsRoundTrip)
{
    struct {
        const char* pszFormula;
        const char* pszExpected;
    } const cases[] = {
        {"y = bitxor(a, x)", "x=bitxor(y,a)"},
        {"y = bitxor(x, a)", "x=bitxor(y,a)"},
        {"y = bitnot(x)", "x=bitnot(y)"},
        {"y = shl(x)", "x=shr(y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFormula);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszFormula), 0);
        std::int32_t nStatus = -1;
        const CString strSolved = engine.SolveFor("x", &nStatus);
        ASSERT_EQ(nStatus, 0);
        EXPECT_EQ(strSolved, c.pszExpected);

        CValue a;
        a.SetLong(12);
        CValue x;
        x.SetLong(-37);
        // a is assigned in every case, although only the bitxor formulas name it.
        engine.AssignVariable("a", a.GetVariant());
        engine.AssignVariable("x", x.GetVariant());
        VARIANT y;
        VariantInit(&y);
        ASSERT_EQ(engine.Calculate(&y), 0);
        CFormulaEngine back;
        ASSERT_EQ(back.Compile(strSolved), 0);
        back.AssignVariable("a", a.GetVariant());
        back.AssignVariable("y", y);
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(back.Calculate(&result), 0);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, -37);
    }
}

// Every failing solve answers an empty text, and the status tells the cases apart. A variable met
// twice, or y sought in "y = a + b", gives FERR_INVALID. A step with no inverse gives
// FERR_NOT_INVERTIBLE. A name the formula lacks, q, gives status 0.
TEST(SolverTest, FormulasThatCannotBeSolved)
{
    struct {
        const char* pszFormula;
        const char* pszSolveFor;
        std::int32_t nStatus;
    } const cases[] = {
        {"y = x + x", "x", FERR_INVALID},
        {"y = a + b", "y", FERR_INVALID},
        {"y = a * b + c", "q", 0},
        {"y = a", "y", FERR_NOT_INVERTIBLE},
        {"y = x ^ 2", "x", FERR_NOT_INVERTIBLE},
        {"y = 2 ^ x", "x", FERR_NOT_INVERTIBLE},
        {"y = sinh(x)", "x", FERR_NOT_INVERTIBLE},
        {"y = mod(x, 3)", "x", FERR_NOT_INVERTIBLE},
        {"y = sum(A1:A3)", "A2", FERR_NOT_INVERTIBLE},
        {"y = 1 + A1:A3", "A2", FERR_NOT_INVERTIBLE},
        {"y = if(a > 0, x, 1)", "x", FERR_NOT_INVERTIBLE},
        {"y = x * x + 1", "x", FERR_INVALID},
        {"y = sqrt(x) ^ 2", "x", FERR_NOT_INVERTIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFormula);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszFormula), 0);
        std::int32_t nStatus = -1;
        EXPECT_EQ(engine.SolveFor(c.pszSolveFor, &nStatus), "");
        EXPECT_EQ(nStatus, c.nStatus);
    }
}

// The text SolveFor returns compiles back, or SolveFor fails: a constant
// that is not finite (a number longer than the largest double, or one whose
// fifteen written digits round up past it) has no digits to be written with.
TEST(SolverTest, SolvedTextsCompileBackOrTheSolveFails)
{
    // 400 nines make a number beyond the largest double, about 1.8e308.
    const std::string strNines(400, '9');
    // The largest double, every digit written out: it renders rounded up.
    const std::string strLargest =
        "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
        "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
        "8508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184"
        "124858368";
    struct {
        std::string strFormula;
        std::string strSubFormula;  // given to a, when not empty
        std::string strExpected;    // empty when the solve fails
        std::int32_t nStatus;
    } const cases[] = {
        {"y = x + rand()", "", "x=(y-rand())", 0},
        {"y = rand() * (x - 1)", "", "x=((y/rand())+1)", 0},
        {"y = x + 1" + std::string(300, '0'), "", "x=(y-1" + std::string(300, '0') + ")", 0},
        {"y = x + " + strNines, "", "", FERR_OVERFLOW},
        {"y = 2 * (" + strNines + " - x)", "", "", FERR_OVERFLOW},
        {"y = x * a", "q = 1 + " + strNines, "", FERR_OVERFLOW},
        {"y = x + if(a > " + strNines + ", 1, 2)", "", "", FERR_OVERFLOW},
        {"y = x - " + strLargest, "", "", FERR_OVERFLOW},
    };
    // The first three cases solve and compile back: rand() stays a call in the text, and 1
    // followed by 300 zeros is finite and is written back with every digit. The rest end in
    // FERR_OVERFLOW wherever the constant sits: beside x, in a bracket the solve divides through,
    // in a's formula, or in an if condition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strFormula.substr(0, 60));
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.strFormula), 0);
        // The text starts with "q = ", so AssignVariable takes it as a formula for a. This puts
        // the overflowing constant inside a's formula rather than in the held one.
        if (!c.strSubFormula.empty()) {
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = AllocBstr(c.strSubFormula);
            CValue sub;
            sub.Attach(text);
            ASSERT_TRUE(engine.AssignVariable("a", sub.GetVariant()));
        }
        std::int32_t nStatus = -1;
        const CString strSolved = engine.SolveFor("x", &nStatus);
        EXPECT_EQ(nStatus, c.nStatus);
        EXPECT_EQ(strSolved, c.strExpected);
        // Only a successful solve has text to compile back in a new engine.
        if (!strSolved.empty()) {
            CFormulaEngine back;
            EXPECT_EQ(back.Compile(strSolved), 0) << strSolved;
        }
    }
}

// Each step nests the rearranged side one level deeper beside the operand it
// takes over, so a formula within the limits can rearrange into one beyond
// them: the solve then fails with the limit's status and names the limit,
// rather than answer a text that would not compile.
TEST(SolverTest, SolvesBeyondTheLimitsFailNamingThem)
{
    // minuses(n) is n unary minuses, which nest the operand they precede n levels deep.
    auto minuses = [](std::size_t n) { return std::string(n, '-'); };
    struct {
        const char* szWhat;
        std::string strFormula;
        const char* szName;
        std::int32_t nStatus;
    } const cases[] = {
        {"600 levels beside 600", "y = " + minuses(600) + "a + " + minuses(600) + "x", "x", FERR_OUT_OF_MEMORY},
        {"the other side of it", "y = " + minuses(600) + "a + " + minuses(600) + "x", "a", FERR_OUT_OF_MEMORY},
        {"400 levels beside 400", "y = " + minuses(400) + "a + " + minuses(400) + "x", "x", FERR_NONE},
        {"one level beside 997", "y = a + " + minuses(997) + "x", "x", FERR_NONE},
    };
    // The failing formulas hold 1200 minuses in all, and the passing ones hold 800 and 997,
    // against the 1000 levels the message names. The failure comes whether x or a is solved for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.strFormula), 0);
        std::int32_t nStatus = -1;
        const CString strSolved = engine.SolveFor(c.szName, &nStatus);
        EXPECT_EQ(nStatus, c.nStatus) << engine.GetLastError().m_strMessage;
        // A failing solve must answer nothing, leave its status in GetLastError and name the limit
        // in the message. continue then skips the compile-back.
        if (c.nStatus != FERR_NONE) {
            EXPECT_EQ(strSolved, "");
            EXPECT_EQ(engine.GetLastError().m_nStatus, c.nStatus);
            EXPECT_NE(engine.GetLastError().m_strMessage.find("limit of 1000 levels"), std::string::npos)
                << engine.GetLastError().m_strMessage;
            continue;
        }
        CFormulaEngine back;
        EXPECT_EQ(back.Compile(strSolved), 0) << back.GetLastError().m_strMessage;
    }
}

// SolveFor answers a text but leaves the held formula y = a + x in place, so calculating
// afterwards with a = 1 and x = 2 still gives 3.
TEST(SolverTest, HeldFormulaIsUnchanged)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a + x"), 0);
    std::int32_t nStatus = -1;
    EXPECT_EQ(engine.SolveFor("X", &nStatus), "X=(y-a)");
    engine.AssignVariable("a", Number(1).GetVariant());
    engine.AssignVariable("x", Number(2).GetVariant());
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(engine.Calculate(&result), 0);
    EXPECT_EQ(result.dblVal, 3.0);
}

// Rows an application might add to the catalogue: an inverse outside the
// engine's name set, and an inverse word that names no row at all.
class SolverCatalogueTest : public ::testing::Test {
protected:
    // Adds three rows with ids 2000 to 2002. fwd and back name each other as inverse; fwd is in
    // NAMESET_USER and back in NAMESET_FIRST. lost names "nowhere" as its inverse, and no row has
    // that name.
    void SetUp() override
    {
        g_catalogue.Add(std::make_unique<CBuiltinEntry>(2000, "fwd", 1, 40, 1, "back", NAMESET_USER, SYNTAX_FUNCTION));
        g_catalogue.Add(std::make_unique<CBuiltinEntry>(2001, "back", 1, 40, 1, "fwd", NAMESET_FIRST, SYNTAX_FUNCTION));
        g_catalogue.Add(std::make_unique<CBuiltinEntry>(2002, "lost", 1, 40, 1, "nowhere", NAMESET_USER, SYNTAX_FUNCTION));
    }
    // g_catalogue is one object for the whole test process, so after each test here TearDown
    // empties it and calls FillCatalogue.
    void TearDown() override
    {
        EmptyCatalogue();
        FillCatalogue();
    }
};

// With the engine's default name set, fwd's inverse back is found. Under NAMESET_SECOND the same
// formula solves to nothing with FERR_NOT_AVAILABLE. An inverse word that names no row gives
// FERR_NOT_INVERTIBLE instead.
TEST_F(SolverCatalogueTest, InverseOutsideTheNameSetOrNowhere)
{
    CFormulaEngine first;
    ASSERT_EQ(first.Compile("y = fwd(x)"), 0);
    std::int32_t nStatus = -1;
    EXPECT_EQ(first.SolveFor("x", &nStatus), "x=back(y)");
    EXPECT_EQ(nStatus, 0);

    CFormulaEngine second;
    ASSERT_TRUE(second.SetBuiltinNameSet(NAMESET_SECOND));
    ASSERT_EQ(second.Compile("y = fwd(x)"), 0);
    EXPECT_EQ(second.SolveFor("x", &nStatus), "");
    EXPECT_EQ(nStatus, FERR_NOT_AVAILABLE);

    ASSERT_EQ(first.Compile("y = lost(x)"), 0);
    EXPECT_EQ(first.SolveFor("x", &nStatus), "");
    EXPECT_EQ(nStatus, FERR_NOT_INVERTIBLE);
}

}  // namespace

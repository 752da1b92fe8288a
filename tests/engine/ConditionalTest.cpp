// What a compiled conditional leaves behind that the corpus cannot show: the
// variables it adds and their order, its rendering, solving through it, and
// formulas spliced into and out of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "values/FormulaError.h"

namespace {

using namespace engine_test;

std::string Joined(const std::vector<std::string>& names)
{
    std::string strResult;
    for (const std::string& strName : names)
        strResult += (strResult.empty() ? "" : " ") + strName;
    return strResult;
}

// The pieces' variables join after those read before the conditional, in the
// order left side, right side, then, else, behind the name "result".
TEST(ConditionalTest, VariablesJoinInPieceOrder)
{
    struct {
        const char* pszText;
        const char* pszNames;
    } const cases[] = {
        {"x = if(a > b, 1, 2)", "x result a b"},
        {"= if(a > b, 1, 2)", "result a b"},
        {"x = c + if(a > b, d, e) + f", "x c result a b d e f"},
        {"x = if(b > a, a, c)", "x result b a c"},
        {"x = if(Result > 1, RESULT, 2)", "x result"},
        {"x = if(a > b, if(c > d, e, 1), g)", "x result a b c d e g"},
        {"x = if(if(c > d, 1, e) > b, 1, 2)", "x result c d e b"},
        {"x = if(sum(A1:A2) > b, a2, 2)", "x result A1 A2 b"},
        {"x = if(a > b, 1, 2, q)", "x result a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        EXPECT_EQ(Joined(VariableNames(engine)), c.pszNames);
    }
}

// The rendered text of the held formula, and what solving it for a variable gives.
TEST(ConditionalTest, RendersAndSolves)
{
    struct {
        const char* pszText;
        const char* pszRendered;
        const char* pszSolveFor;
        std::int32_t nStatus;
        const char* pszSolved;
    } const cases[] = {
        {"x = if(a > b, 1, 2)", "(x=if(a>b,1,2))", "a", FERR_NOT_INVERTIBLE, ""},
        {"x = if(((a > b)), (1), -c)", "(x=if(a>b,1,(-c)))", "c", FERR_NOT_INVERTIBLE, ""},
        {"x = if((a) > (b), 1, 2)", "(x=if(a>b,1,2))", "b", FERR_NOT_INVERTIBLE, ""},
        {"x = if(a + 1 > b * 2, a, b)", "(x=if((a+1)>(b*2),a,b))", "a", FERR_NOT_INVERTIBLE, ""},
        {"x = 2 * if(a <> b, mod(a, b), 3) + c", "(x=((2*if(a<>b,mod(a,b),3))+c))", "c", 0,
         "c=(x-(2*if(a<>b,mod(a,b),3)))"},
        {"x = if(a > 0, if(a > 10, 2, 1), 0) / d", "(x=(if(a>0,if(a>10,2,1),0)/d))", "d", 0,
         "d=(if(a>0,if(a>10,2,1),0)/x)"},
        {"x = if(a > b, 1, 2) - a", "(x=(if(a>b,1,2)-a))", "a", FERR_INVALID, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        EXPECT_EQ(engine.GetFormula()->GetText(), c.pszRendered);
        std::int32_t nStatus = -1;
        EXPECT_EQ(engine.SolveFor(c.pszSolveFor, &nStatus), c.pszSolved);
        EXPECT_EQ(nStatus, c.nStatus);
    }
}

// A formula holding a conditional spliced in for a variable, and a formula
// spliced into a conditional's piece.
TEST(ConditionalTest, SplicesIntoAndOutOf)
{
    struct {
        const char* pszText;
        const char* pszName;
        const char* pszFormula;
        const char* pszRendered;
        const char* pszNames;
    } const cases[] = {
        {"y = c * 2", "c", "t = if(a > b, a, b)", "(y=(if(a>b,a,b)*2))", "y c t result a b"},
        {"y = if(a > b, c, 2)", "c", "q = d + 1", "(y=if(a>b,(d+1),2))", "y result a b c q d"},
        {"y = if(c > b, 1, 2)", "c", "q = if(d > 0, d, e)", "(y=if(if(d>0,d,e)>b,1,2))",
         "y result c b q d e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        ASSERT_TRUE(engine.AssignVariable(c.pszName, Text(c.pszFormula).GetVariant()));
        EXPECT_EQ(engine.GetFormula()->GetText(), c.pszRendered);
        EXPECT_EQ(Joined(VariableNames(engine)), c.pszNames);
    }
}

// A scratch compile of a formula text uses the first name set, conditionals included.
TEST(ConditionalTest, SplicedConditionalsCompileInTheFirstNameSet)
{
    CFormulaEngine engine;
    ASSERT_TRUE(engine.SetBuiltinNameSet(NAMESET_SECOND));
    ASSERT_EQ(engine.Compile("y = int(a)"), 0);
    EXPECT_FALSE(engine.AssignVariable("a", Text("q = if(b > 0, int(b), 1)").GetVariant()));
    EXPECT_TRUE(engine.AssignVariable("a", Text("q = if(b > 0, floor(b), 1)").GetVariant()));
}

// The pieces are the statement's own tokens: a quoted token is one token
// there as everywhere, a TAB separates two tokens, and an empty quoted token
// before the end is refused.
TEST(ConditionalTest, PiecesKeepTheStatementsTokens)
{
    struct {
        const char* pszText;
        std::int32_t nStatus;
    } const cases[] = {
        {"y = if(a > b, &(1&), 2)", FERR_SYNTAX},
        {"y = if(a > b, &c+d&, 2)", FERR_SYNTAX},
        {"y = if(a > b, (&c+d&), 2)", FERR_SYNTAX},
        {"y = if(a > b, & c&, 2)", FERR_SYNTAX},
        {"y = if(a > 0, b\tc, 2)", FERR_SYNTAX},
        {"y = if(a > 0, 1, 2&&)", FERR_SYNTAX},
        {"y = if(a > 0, 1&&2, 3)", FERR_SYNTAX},
        {"y = if(a > 0, 1, 2, &&)", 0},
        {"y = if(a > 0, 1, 2) &&", 0},
        {"y = if(a > 0, &c d&, 2)", 0},
        {"y = if(a &>& 0, &sqrt&(4), 2)", 0},
        {"y = if(((a < > b)), 1, 2)", FERR_SYNTAX},
        {"y = if(((a <> b)), 1, 2)", 0},
        {"y = if(&x<y& a > b, 1, 2)", 0},
        {"y = if((&x<y& a > b), 1, 2)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(c.pszText), c.nStatus);
    }
}

}  // namespace

// The client's fill loop: what GetMissingVariable answers while a client
// gives values must be what a search of the whole tree from the root finds at
// that moment, however the engine shortens its search.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/BuiltinIds.h"
#include "tests/engine/EngineTestSupport.h"
#include "tree/BuiltinNode.h"
#include "values/FormulaError.h"

namespace {

using engine_test::Missing;
using engine_test::Number;
using engine_test::Text;

// The answer of a search of the held tree from the root: TRUE when nothing is
// missing or a condition cannot be evaluated, FALSE for the target itself.
std::string FullSearch(const CFormulaEngine& engine)
{
    const CExprNode* pRoot = engine.GetFormula();
    if (!pRoot)
        return "TRUE";
    const CExprNode* pExpression = static_cast<const CBuiltinNode*>(pRoot)->GetRight();
    CString strName;
    try {
        strName = pExpression ? pExpression->FindUnsetVariable(engine.GetAngleMode()) : CString();
    } catch (const CFormulaError&) {
        return "TRUE";
    }
    if (strName.empty())
        return "TRUE";
    return pRoot->FindReference(strName) == REF_BOTH ? "FALSE" : std::string(strName);
}

TEST(FillLoopTest, EveryAnswerIsTheFullSearchsAnswer)
{
    struct {
        const char* pszText;
        const char* pszSubFormula;  // given to the first name asked for, or null
    } const cases[] = {
        {"x = sum(A1:A6) + b", nullptr},
        {"y = a + sum(A1:A4) * a + c", nullptr},
        {"y = if(a > 0, sum(A1:A3), b + c) + d", nullptr},
        {"y = if(a > b, if(c > 0, p, q), sum(B1:B3)) * z", nullptr},
        {"y = if(sum(A1:A2) > 0, a, b) + if(c > d, d, e)", nullptr},
        {"y = a + b", "q = sum(C1:C3) + e"},
        {"y = a * sum(A1:A3)", "q = if(e > 0, f, g)"},
        {"y = a + y", nullptr},
        {"y = p + 1/0 + q", nullptr},
        {"y = if(1/0 > a, b, c) + d", nullptr},
    };
    // Values that send conditions both ways; every third round an earlier
    // variable gets a new value, so that a condition changes its branch.
    const double values[] = {1, -1, 2, 0, -3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        std::vector<std::string> given;
        bool bSubFormulaGiven = false;
        std::string strAnswer;
        for (int nRound = 0; nRound < 64; ++nRound) {
            const std::string strExpected = FullSearch(engine);
            strAnswer = Missing(engine);
            ASSERT_EQ(strAnswer, strExpected) << "round " << nRound;
            if (nRound % 3 == 2 && !given.empty()) {
                const std::string& strAgain = given[static_cast<std::size_t>(nRound) % given.size()];
                ASSERT_TRUE(engine.AssignVariable(strAgain, Number(-values[nRound % 5]).GetVariant())) << strAgain;
                ASSERT_EQ(Missing(engine), FullSearch(engine)) << "after changing " << strAgain;
            }
            strAnswer = Missing(engine);
            if (strAnswer == "TRUE" || strAnswer == "FALSE")
                break;
            const bool bSubFormula = c.pszSubFormula && !bSubFormulaGiven;
            bSubFormulaGiven = bSubFormulaGiven || bSubFormula;
            ASSERT_TRUE(engine.AssignVariable(
                strAnswer, (bSubFormula ? Text(c.pszSubFormula) : Number(values[nRound % 5])).GetVariant()))
                << strAnswer;
            if (!bSubFormula)
                given.push_back(strAnswer);
        }
        EXPECT_TRUE(strAnswer == "TRUE" || strAnswer == "FALSE") << "the loop did not end: " << strAnswer;
        // A new text starts the search afresh.
        ASSERT_EQ(engine.Compile("y = m + n"), 0);
        EXPECT_EQ(Missing(engine), "m");
        EXPECT_EQ(Missing(engine), FullSearch(engine));
    }
}

// The angle mode decides a condition over a circular function: changing it
// may change the branch, and with it what is missing.
TEST(FillLoopTest, AnotherAngleModeSearchesAgain)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = if(sin(a) > 0.5, b, c)"), 0);
    EXPECT_EQ(Missing(engine), "a");
    ASSERT_TRUE(engine.AssignVariable("a", Number(1).GetVariant()));
    EXPECT_EQ(Missing(engine), "c");  // sin of 1 degree
    ASSERT_TRUE(engine.SetAngleMode(ANGLE_RADIANS));
    EXPECT_EQ(Missing(engine), "b");  // sin of 1 radian
    EXPECT_EQ(Missing(engine), FullSearch(engine));
}

}  // namespace

// How the conditional's argument text is cut: arguments at commas outside
// parentheses, and the condition at its first comparison.
#include <gtest/gtest.h>

#include "builtins/BuiltinIds.h"
#include "compiler/ConditionalCompiler.h"
#include "values/FormulaError.h"

namespace {

// Each call reads from nPosition, advances it past the argument and its comma, and returns one
// argument cut at a comma outside parentheses. Spaces outside parentheses are dropped ("a > b"
// gives "a>b"), while text inside them keeps its spaces ("(c, d) + 1" gives "(c, d)+1"). After the
// last argument, a call returns "".
TEST(ConditionalCompilerTest, ReadArgumentKeepsGroupsWhole)
{
    const char* const pszText = "a > b, f(1, 2), (c, d) + 1, 4";
    const char* const expected[] = {"a>b", "f(1, 2)", "(c, d)+1", "4", ""};
    std::size_t nPosition = 0;
    for (const char* pszArgument : expected)
        EXPECT_EQ(CConditionalCompiler::ReadArgument(pszText, nPosition), pszArgument);
}

// Outer parentheses and leading spaces are removed before the cut. The left side loses its spaces,
// but the right side keeps its leading space. "< >" is not "<>", so it splits at '<'. Text with no
// comparison gives id 0, the whole text as the left side and an empty right side.
TEST(ConditionalCompilerTest, SplitConditionFindsTheFirstComparison)
{
    struct {
        const char* pszCondition;
        std::int32_t nId;
        const char* pszLeft;
        const char* pszRight;
    } const cases[] = {
        {"a > b", BUILTIN_GREATER, "a", " b"},
        {"((a > b))", BUILTIN_GREATER, "a", " b"},
        {"  (a) > (b) ", BUILTIN_GREATER, "(a)", " (b)"},
        {"a <> b", BUILTIN_NOT_EQUAL, "a", " b"},
        {"a < > b", BUILTIN_LESS, "a", " > b"},
        {"a = b = c", BUILTIN_EQUAL, "a", " b = c"},
        {"f(a, b) < c", BUILTIN_LESS, "f(a, b)", " c"},
        {"a + b", 0, "a+b", ""},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCondition);
        CString strCondition = c.pszCondition;
        std::int32_t nId = -1;
        CString strLeft = "x";
        CString strRight = "x";
        CConditionalCompiler::SplitCondition(strCondition, nId, strLeft, strRight);
        EXPECT_EQ(nId, c.nId);
        EXPECT_EQ(strLeft, c.pszLeft);
        EXPECT_EQ(strRight, c.pszRight);
    }
}

TEST(ConditionalCompilerTest, LessOrEqualIsNoWord)
{
    // "<=" is no word of the catalogue at all: the '<' splits, the '=' stays right.
    CString strCondition = "a <= b";
    std::int32_t nId = 0;
    CString strLeft;
    CString strRight;
    // The split falls at '<', leaving "= b" on the right, since no "<=" word can match.
    CConditionalCompiler::SplitCondition(strCondition, nId, strLeft, strRight);
    EXPECT_EQ(nId, BUILTIN_LESS);
    EXPECT_EQ(strRight, "= b");
}

}  // namespace

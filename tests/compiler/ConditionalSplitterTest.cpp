// How the conditional's tokens are cut: arguments at commas outside
// parentheses, and the condition at its first comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIds.h"
#include "compiler/ConditionalSplitter.h"
#include "compiler/Tokenizer.h"
#include "values/FormulaError.h"

namespace {

// The tokens of strText, which must outlive them.
std::vector<CToken> Tokens(const std::string& strText)
{
    // Tokens are read until the tokenizer returns one with empty text, which ends the input.
    std::vector<CToken> tokens;
    std::size_t nPosition = 0;
    for (CToken token = CTokenizer::Next(strText, nPosition); !token.m_strText.empty();
         token = CTokenizer::Next(strText, nPosition))
        tokens.push_back(token);
    return tokens;
}

// The tokens joined with one space between them.
std::string Joined(CTokenSpan tokens)
{
    std::string strResult;
    for (const CToken& token : tokens)
        strResult.append(strResult.empty() ? "" : " ").append(token.m_strText);
    return strResult;
}

// Returns the code of a CFormulaError thrown by body, or FERR_NONE if body returns. Any other
// exception propagates to the test.
std::int32_t ErrorOf(auto&& body)
{
    try {
        body();
    } catch (const CFormulaError& error) {
        return error.m_nCode;
    }
    return FERR_NONE;
}

// Reading starts at the '(' at index 0, and nClose receives the index of its closing ')' token. In
// the first case, the tokens run from '(' at 0 to the final ')' at 21. Only the first three
// arguments are compared. In the third case the tokens after "c" are still accepted, closing at
// index 11.
TEST(ConditionalSplitterTest, ReadArgumentsKeepsGroupsWhole)
{
    struct {
        const char* pszText;  // from the '(' after the conditional word
        const char* pszArguments[3];
        std::size_t nClose;
    } const cases[] = {
        {"(a > b, f(1, 2), (c, d) + 1, 4) + 1", {"a > b", "f ( 1 , 2 )", "( c , d ) + 1"}, 21},
        {"(a, b, c)", {"a", "b", "c"}, 6},
        {"(a, b, c, , (,))", {"a", "b", "c"}, 11},
        {"((a), (b), ((c)))", {"( a )", "( b )", "( ( c ) )"}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        const std::string strText = c.pszText;
        const std::vector<CToken> tokens = Tokens(strText);
        std::size_t nClose = 0;
        const auto arguments = CConditionalSplitter::ReadArguments(tokens, 0, nClose);
        for (std::size_t i = 0; i < arguments.size(); ++i)
            EXPECT_EQ(Joined(arguments[i]), c.pszArguments[i]);
        EXPECT_EQ(nClose, c.nClose);
    }
}

// Each text must raise FERR_SYNTAX. The causes are fewer than three arguments, an empty argument
// among the first three, or a missing closing parenthesis. In "(a > b, (1, 2)" the inner pair
// closes but the outer one never does.
TEST(ConditionalSplitterTest, ReadArgumentsRefusesMissingArguments)
{
    for (const char* pszText : {"()", "(a > b)", "(a > b, 1)", "(a > b, , 2)", "(, 1, 2)", "(a > b, 1, )",
                                "(a > b, 1, 2", "(a > b, (1, 2)"}) {
        SCOPED_TRACE(pszText);
        const std::string strText = pszText;
        const std::vector<CToken> tokens = Tokens(strText);
        std::size_t nClose = 0;
        EXPECT_EQ(ErrorOf([&] { CConditionalSplitter::ReadArguments(tokens, 0, nClose); }), FERR_SYNTAX);
    }
}

// A pair is removed only when the first '(' matches the last ')'. "(a) > (b)" is kept, because its
// first '(' closes after "a". Removal repeats until no enclosing pair is left, so "(())" becomes
// empty.
TEST(ConditionalSplitterTest, StripParenthesesRemovesOnlyEnclosingPairs)
{
    struct {
        const char* pszCondition;
        const char* pszStripped;
    } const cases[] = {
        {"a > b", "a > b"},
        {"((a > b))", "a > b"},
        {"(((((a > b)))))", "a > b"},
        {"(a) > (b)", "( a ) > ( b )"},
        {"((a) > (b))", "( a ) > ( b )"},
        {"((a) + 1) > (b)", "( ( a ) + 1 ) > ( b )"},
        {"((a > b) + (c))", "( a > b ) + ( c )"},
        {"(())", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCondition);
        const std::string strText = c.pszCondition;
        const std::vector<CToken> tokens = Tokens(strText);
        EXPECT_EQ(Joined(CConditionalSplitter::StripParentheses(tokens)), c.pszStripped);
    }
}

TEST(ConditionalSplitterTest, SplitConditionFindsTheFirstComparison)
{
    struct {
        const char* pszCondition;
        std::int32_t nId;
        const char* pszLeft;
        const char* pszRight;
    } const cases[] = {
        {"a > b", BUILTIN_GREATER, "a", "b"},
        {"(a) > (b)", BUILTIN_GREATER, "( a )", "( b )"},
        {"a <> b", BUILTIN_NOT_EQUAL, "a", "b"},
        {"a<>b", BUILTIN_NOT_EQUAL, "a", "b"},
        {"a < > b", BUILTIN_LESS, "a", "> b"},
        {"a &<&> b", BUILTIN_LESS, "a", "> b"},
        {"a <= b", BUILTIN_LESS, "a", "= b"},
        {"a = b = c", BUILTIN_EQUAL, "a", "b = c"},
        {"f(a, b) < c", BUILTIN_LESS, "f ( a , b )", "c"},
        {"(a > b) + 1 > c", BUILTIN_GREATER, "( a > b ) + 1", "c"},
        {"&x<y& a > b", BUILTIN_GREATER, "a", "b"},
        {"a + b", 0, "a + b", ""},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCondition);
        const std::string strText = c.pszCondition;
        const std::vector<CToken> tokens = Tokens(strText);
        std::vector<CToken> left;
        CTokenSpan right;
        // The entry of the first comparison outside parentheses is returned, or null when there is
        // none. "<>" is found with or without spaces around it. The '<' inside "&x<y&" does not
        // split, so the cut falls at the later '>'. "(a > b) + 1 > c" skips the comparison inside
        // the group.
        const CBuiltinEntry* pEntry = CConditionalSplitter::SplitCondition(tokens, left, right);
        EXPECT_EQ(pEntry ? pEntry->m_nId : 0, c.nId);
        EXPECT_EQ(Joined(left), c.pszLeft);
        EXPECT_EQ(Joined(right), c.pszRight);
    }
}

}  // namespace

// CTokenizer: texts and the tokens they cut into, texts that must fail with
// FERR_SYNTAX, the parenthesis check and the group reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/Tokenizer.h"
#include "values/FormulaError.h"

namespace {

// Every token up to the empty one that ends the text.
std::vector<std::string> Tokens(std::string_view strText)
{
    std::vector<std::string> tokens;
    std::size_t nPosition = 0;
    for (;;) {
        CString strToken = CTokenizer::NextToken(strText, nPosition);
        if (strToken.empty() || tokens.size() > strText.size())
            break;
        tokens.push_back(std::move(strToken));
    }
    return tokens;
}

// The code of the CFormulaError that fn throws, or -1 when it throws none.
template <class F>
std::int32_t ErrorOf(F fn)
{
    try {
        fn();
    } catch (const CFormulaError& error) {
        return error.m_nCode;
    }
    return -1;
}

struct CTokenCase {
    std::string_view strText;
    std::vector<std::string> expected;
};

TEST(TokenizerTest, CutsTextsIntoTokens)
{
    const CTokenCase cases[] = {
        {"", {}},
        {" \t\n\v\f\r ", {}},
        {"a-b", {"a", "-", "b"}},
        {"total cost*2", {"total cost", "*", "2"}},
        {"<>", {"<", ">"}},
        {"<=", {"<", "="}},
        {"A1:A5", {"A1:A5"}},
        {"1.5e3", {"1.5e3"}},
        {"1.5e-3", {"1.5e", "-", "3"}},
        {"x\ty", {"x", "y"}},
        {"  abc  +", {"abc", "+"}},
        {"a b", {"a b"}},
        {"a\nb + c\r\n", {"a\nb", "+", "c"}},
        {"-1", {"-", "1"}},
        {"y = sum(A1:A3) ^ 2", {"y", "=", "sum", "(", "A1:A3", ")", "^", "2"}},
        {"f(x,y)", {"f", "(", "x", ",", "y", ")"}},
        {"((", {"(", "("}},
        {"a+-*/=()<>^,b", {"a", "+", "-", "*", "/", "=", "(", ")", "<", ">", "^", ",", "b"}},
        // Quoted tokens: leading white space stays, trailing goes; delimiters
        // inside; the first '&' ends them.
        {"&  x + y  &*2", {"  x + y", "*", "2"}},
        {"&<>&", {"<>"}},
        {"a&b&c", {"a", "b", "c"}},
        {"&(&)", {"(", ")"}},
        {"& a && b &", {" a", " b"}},
        // Bytes above 127 are ordinary characters, never white space.
        {"\xc3\xa9t\xc3\xa9 + 1", {"\xc3\xa9t\xc3\xa9", "+", "1"}},
        {"x\xa0 + \x85y", {"x\xa0", "+", "\x85y"}},
    };
    for (const CTokenCase& c : cases) {
        SCOPED_TRACE(std::string(c.strText));
        EXPECT_EQ(Tokens(c.strText), c.expected);
    }
}

struct CPositionCase {
    std::string_view strText;
    std::size_t nStart;
    const char* pszToken;
    std::size_t nAfter;
};

TEST(TokenizerTest, PositionMovesPastTheToken)
{
    const CPositionCase cases[] = {
        {"ab+c", 0, "ab", 2},
        {"ab+c", 2, "+", 3},
        {"ab+c", 3, "c", 4},
        {"ab+c", 4, "", 4},
        {"abc  ", 3, "", 5},
        {"  x  y  ", 0, "x  y", 8},
        {"&q&+", 0, "q", 3},
        {"&&+", 0, "", 2},
        {"&  &", 0, "", 4},
    };
    for (const CPositionCase& c : cases) {
        SCOPED_TRACE(std::string(c.strText) + " from " + std::to_string(c.nStart));
        std::size_t nPosition = c.nStart;
        EXPECT_EQ(CTokenizer::NextToken(c.strText, nPosition), c.pszToken);
        EXPECT_EQ(nPosition, c.nAfter);
    }
}

TEST(TokenizerTest, QuoteWithoutClosingMarkerIsASyntaxError)
{
    const std::string_view badTexts[] = {
        "&", "&abc", "a + &b", "x & ", "& (1+2)", "&a&&", "  &",
    };
    for (const std::string_view strText : badTexts) {
        SCOPED_TRACE(std::string(strText));
        EXPECT_EQ(ErrorOf([&] { Tokens(strText); }), FERR_SYNTAX);
    }
}

TEST(TokenizerTest, CheckParenthesesAcceptsBalancedTexts)
{
    const std::string_view goodTexts[] = {
        "", "a", "()", "(a(b)c)", "f(x) + g(y)", "&(&)", "((()))()",
    };
    for (const std::string_view strText : goodTexts) {
        SCOPED_TRACE(std::string(strText));
        EXPECT_EQ(ErrorOf([&] { CTokenizer::CheckParentheses(strText); }), -1);
    }
}

TEST(TokenizerTest, CheckParenthesesRejectsUnbalancedTexts)
{
    const std::string_view badTexts[] = {
        "(", ")", ")(", "(()", "())(", "a)+(b", "f(x", "&)&(",
    };
    for (const std::string_view strText : badTexts) {
        SCOPED_TRACE(std::string(strText));
        EXPECT_EQ(ErrorOf([&] { CTokenizer::CheckParentheses(strText); }), FERR_SYNTAX);
    }
}

}  // namespace

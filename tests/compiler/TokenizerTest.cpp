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
    // The size guard caps the loop at one token more than the text has bytes, so a NextToken call
    // that returns a token without moving the position ends the loop instead of hanging; an empty
    // quoted token returns "" and stops the loop just as the end of the text does.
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
    // Only CFormulaError is caught, so any other exception leaves ErrorOf and fails the test; -1
    // is the result when fn returns normally.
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
    // Going by these cases, white space inside a word stays while leading and trailing white space
    // goes, a TAB ends a word, and each delimiter is its own token. So "<>" and "<=" give two
    // tokens each, and '-' splits "1.5e-3" although "1.5e3" stays whole.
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
    // After "abc  " from 3 the position is 5, so trailing white space is consumed before "" is
    // returned. "&&+" yields an empty quoted token at 2, and "&  &" yields one at 4 once its white
    // space is trimmed; both return the same "" that the end of the text gives.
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
    // "&a&&" fails because "&a&" closes and the last '&' opens a word that never closes; "x & "
    // fails even though only white space follows.
    const std::string_view badTexts[] = {
        "&", "&abc", "a + &b", "x & ", "& (1+2)", "&a&&", "  &",
    };
    for (const std::string_view strText : badTexts) {
        SCOPED_TRACE(std::string(strText));
        EXPECT_EQ(ErrorOf([&] { Tokens(strText); }), FERR_SYNTAX);
    }
}

// Tokens know their kind and their 1-based byte offset; the end of the text
// is a kind of its own, told apart from an empty quoted word.
TEST(TokenizerTest, TokensCarryKindAndOffset)
{
    struct Case {
        std::string_view strText;
        // For example, "end@9" means the end token has offset 9.
        const char* szTokens;  // kind:text@offset, separated by spaces; "end@n" for the end
    };
    // Offsets count bytes from 1: in "y = a1+2" '=' is byte 3, and the end is the text length plus
    // one, 8+1=9. The two UTF-8 letters in the fifth case take four bytes, which puts '=' at 8. In
    // "a = && + b" the empty quoted word is kind quoted at 5, not the end.
    const Case cases[] = {
        {"y = a1+2", "word:y@1 delimiter:=@3 word:a1@5 delimiter:+@7 word:2@8 end@9"},
        {"  total cost  ", "word:total cost@3 end@15"},
        {"a = && + b", "word:a@1 delimiter:=@3 quoted:@5 delimiter:+@8 word:b@10 end@11"},
        {"&x<y&", "quoted:x<y@1 end@6"},
        {"gr\xC3\xB6\xC3\x9F" "e=1", "word:gr\xC3\xB6\xC3\x9F" "e@1 delimiter:=@8 word:1@9 end@10"},
        {"", "end@1"},
    };
    // The array is indexed by m_nKind, so the test expects the word, delimiter and quoted kinds to
    // be 0, 1 and 2 in that order.
    const char* const kinds[] = {"word", "delimiter", "quoted"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strText));
        std::string strActual;
        std::size_t nPosition = 0;
        // The bound lets a Next that never reaches LEX_END end the loop, leaving no "end@" entry,
        // so the comparison fails instead of hanging.
        for (std::size_t nCount = 0; nCount <= c.strText.size() + 1; ++nCount) {
            const CToken token = CTokenizer::Next(c.strText, nPosition);
            strActual += strActual.empty() ? "" : " ";
            if (token.m_nKind == LEX_END) {
                strActual += "end@" + std::to_string(token.m_nOffset);
                break;
            }
            strActual.append(kinds[token.m_nKind]).append(":").append(token.m_strText);
            strActual += "@" + std::to_string(token.m_nOffset);
        }
        EXPECT_EQ(strActual, c.szTokens);
    }
}

// The errors of the tokenizer name the character at fault.
TEST(TokenizerTest, ErrorsNameTheirPlace)
{
    struct Case {
        std::string_view strText;
        std::size_t nOffset;
        const char* szMessage;
    };
    // "a = (b + (c)" names the first '(', byte 5, since the inner pair closes. "a = b) + (c" names
    // the stray ')' at byte 6 before the later unclosed '('.
    const Case cases[] = {
        {"a = (b + (c)", 5, "'(' is never closed"},
        {"a = b) + (c", 6, "')' has no matching '('"},
        {"a = b + &c", 9, "the quoted word opened by '&' is never closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strText));
        try {
            // The quote error comes from Next while tokenizing, so only texts with '&' are
            // tokenized; the rest go to CheckParentheses.
            if (c.strText.find('&') != std::string_view::npos) {
                std::size_t nPosition = 0;
                while (CTokenizer::Next(c.strText, nPosition).m_nKind != LEX_END) {
                }
            } else {
                CTokenizer::CheckParentheses(c.strText);
            }
            ADD_FAILURE() << "no error";
        } catch (const CFormulaError& error) {
            EXPECT_EQ(error.m_nCode, FERR_SYNTAX);
            ASSERT_NE(error.GetDetail(), nullptr);
            EXPECT_EQ(error.GetDetail()->nOffset, c.nOffset);
            EXPECT_EQ(error.GetDetail()->strMessage, c.szMessage);
        }
    }
}

TEST(TokenizerTest, CheckParenthesesAcceptsBalancedTexts)
{
    // "&(&)" passing here and "&)&(" failing below show that the check counts parentheses inside
    // quoted words too, in text order.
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
    // ")(" and "())(" have equal counts but fail, because a ')' arrives while no '(' is open.
    const std::string_view badTexts[] = {
        "(", ")", ")(", "(()", "())(", "a)+(b", "f(x", "&)&(",
    };
    for (const std::string_view strText : badTexts) {
        SCOPED_TRACE(std::string(strText));
        EXPECT_EQ(ErrorOf([&] { CTokenizer::CheckParentheses(strText); }), FERR_SYNTAX);
    }
}

}  // namespace

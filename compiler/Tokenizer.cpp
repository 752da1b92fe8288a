// The tokenizer works on raw bytes and keeps no state: the caller owns the
// position and passes it back on every call.
//
// A token is either one delimiter character or a run of other characters, and
// a space is not a delimiter, so "total cost" is one token: names with spaces
// need no quoting. A word built from delimiter characters can only arrive as a
// quoted token: the quote marker, itself a token, opens it and the next '&'
// closes it. White space is the C locale's space class, decided here byte by
// byte rather than through the process locale, so a byte above 127 is always
// an ordinary character.
#include "compiler/Tokenizer.h"

#include <array>

#include "builtins/BuiltinTable.h"
#include "values/FormulaError.h"

namespace {

constexpr char QUOTE_END = '&';

static_assert(BuiltinTableCheck::WordOperatorsAreFunctions(TOKEN_DELIMITERS),
              "a two-operand word that is no delimiter must be a function word");

std::string_view TrimTrailingWhiteSpace(std::string_view strToken)
{
    while (!strToken.empty() &&
           (TOKEN_BYTE_CLASSES[static_cast<unsigned char>(strToken.back())] & TOKEN_BYTE_WHITE) != 0)
        strToken.remove_suffix(1);
    return strToken;
}

}  // namespace

CString CTokenizer::NextToken(std::string_view strText, std::size_t& nPosition)
{
    return CString(Next(strText, nPosition).m_strText);
}

std::string_view CTokenizer::ReadToken(std::string_view strText, std::size_t& nPosition)
{
    return Next(strText, nPosition).m_strText;
}

CToken CTokenizer::NextQuoted(std::string_view strText, std::size_t nMarker, std::size_t& nPosition)
{
    const std::size_t nOpen = nMarker + 1;
    const std::size_t nClose = strText.find(QUOTE_END, nOpen);
    if (nClose == std::string_view::npos) {
        nPosition = nOpen;
        throw CFormulaError(FERR_SYNTAX, "the quoted word opened by '&' is never closed", nMarker + 1,
                            CString(TOKEN_QUOTE_MARKER));
    }
    nPosition = nClose + 1;
    return CToken{LEX_QUOTED, TrimTrailingWhiteSpace(strText.substr(nOpen, nClose - nOpen)), nMarker + 1};
}

// The unmatched '(' named is the outermost one left open.
void CTokenizer::CheckParentheses(std::string_view strText)
{
    std::size_t nDepth = 0;
    std::size_t nOutermost = 0;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        if (c == '(') {
            if (nDepth++ == 0)
                nOutermost = i;
        } else if (c == ')') {
            if (nDepth == 0)
                throw CFormulaError(FERR_SYNTAX, "')' has no matching '('", i + 1, ")");
            --nDepth;
        }
    }
    if (nDepth != 0)
        throw CFormulaError(FERR_SYNTAX, "'(' is never closed", nOutermost + 1, "(");
}

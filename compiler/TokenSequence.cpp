/*
 * Builds the FERR_SYNTAX errors that CTokenSequence::Check throws, each message naming the refused
 * token and the token before it. Refuse blames the new token; RefuseFunction blames the function
 * word before it.
 */
#include "compiler/TokenSequence.h"

#include <utility>

#include "builtins/BuiltinIds.h"
#include "compiler/TokenClassifier.h"
#include "values/FormulaError.h"

void CTokenSequence::Refuse(const CToken& token, const char* szExpected) const
{
    const CToken& previous = PreviousToken();
    CString strMessage = "unexpected " + QuotedText(token.m_strText);
    // Before the first token, or after ForgetPreviousToken, the previous token is LEX_END, so the
    // message names no predecessor.
    if (previous.m_nKind != LEX_END)
        strMessage += " after " + QuotedText(previous.m_strText);
    strMessage.append(": ").append(szExpected);
    throw CFormulaError(FERR_SYNTAX, std::move(strMessage), token.m_nOffset, CString(token.m_strText));
}

void CTokenSequence::RefuseFunction() const
{
    const CToken& previous = PreviousToken();
    CString strMessage = "the function " + QuotedText(previous.m_strText) +
                         " is not followed by its operand in parentheses, as in ";
    strMessage.append(previous.m_strText).append("(x)");
    throw CFormulaError(FERR_SYNTAX, std::move(strMessage), previous.m_nOffset, CString(previous.m_strText));
}

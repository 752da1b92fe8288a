#include "compiler/TokenSequence.h"

#include <utility>

#include "builtins/BuiltinIds.h"
#include "compiler/TokenClassifier.h"
#include "values/FormulaError.h"

namespace {

CString Quoted(std::string_view strText)
{
    CString strQuoted = "'";
    strQuoted.append(strText).append("'");
    return strQuoted;
}

}  // namespace

void CTokenSequence::Refuse(const CToken& token, const char* szExpected) const
{
    CString strMessage = "unexpected " + Quoted(token.m_strText);
    if (m_prevToken.m_nKind != LEX_END)
        strMessage += " after " + Quoted(m_prevToken.m_strText);
    strMessage.append(": ").append(szExpected);
    throw CFormulaError(FERR_SYNTAX, std::move(strMessage), token.m_nOffset, CString(token.m_strText));
}

void CTokenSequence::RefuseFunction() const
{
    CString strMessage = "the function " + Quoted(m_prevToken.m_strText) +
                         " is not followed by its operand in parentheses, as in ";
    strMessage.append(m_prevToken.m_strText).append("(x)");
    throw CFormulaError(FERR_SYNTAX, std::move(strMessage), m_prevToken.m_nOffset, CString(m_prevToken.m_strText));
}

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

void CTokenSequence::Check(ETokenKind nKind, std::int32_t nClass, std::int32_t nId, const CToken& token)
{
    // What is wrong, found only on the failing path.
    auto refuse = [&](const char* szExpected) {
        CString strMessage = "unexpected " + Quoted(token.m_strText);
        if (m_prevToken.m_nKind != LEX_END)
            strMessage += " after " + Quoted(m_prevToken.m_strText);
        strMessage.append(": ").append(szExpected);
        throw CFormulaError(FERR_SYNTAX, std::move(strMessage), token.m_nOffset, CString(token.m_strText));
    };
    auto refuseFunction = [&] {
        CString strMessage = "the function " + Quoted(m_prevToken.m_strText) +
                             " is not followed by its operand in parentheses, as in ";
        strMessage.append(m_prevToken.m_strText).append("(x)");
        throw CFormulaError(FERR_SYNTAX, std::move(strMessage), m_prevToken.m_nOffset,
                            CString(m_prevToken.m_strText));
    };

    switch (nKind) {
    case TOKEN_NAME:
    case TOKEN_NUMBER:
        if (!((m_nPrevKind == TOKEN_OTHER || m_nPrevKind == TOKEN_BUILTIN) && m_nPrevClass != SYNTAX_CLOSING))
            refuse("expected an operator");
        break;
    case TOKEN_RANGE:
        break;
    case TOKEN_BUILTIN:
        if (nId == BUILTIN_ASSIGN) {
            if (m_bAssignSeen)
                refuse("a formula has one '=', and comparisons belong in a conditional");
            m_bAssignSeen = 1;
        }
        if (m_nPrevKind == TOKEN_BUILTIN) {
            if ((m_nPrevClass == SYNTAX_INFIX || m_nPrevClass == SYNTAX_OPENING) && nClass == SYNTAX_INFIX)
                refuse("expected an operand");
            if (m_nPrevClass == SYNTAX_FUNCTION && nId != BUILTIN_OPEN)
                refuseFunction();
        }
        break;
    default:
        refuse("expected an operand or an operator");
        break;
    }
    m_nPrevKind = nKind;
    m_nPrevClass = nKind == TOKEN_BUILTIN ? nClass : 0;
    m_prevToken = token;
}

bool CTokenSequence::IsUnaryMinus(std::int32_t nId) const
{
    return nId == BUILTIN_SUBTRACT && m_nPrevKind == TOKEN_BUILTIN && m_nPrevClass != SYNTAX_CLOSING;
}

void CTokenSequence::SetPrevious(ETokenKind nKind, std::int32_t nClass, const CToken& token)
{
    m_nPrevKind = nKind;
    m_nPrevClass = nClass;
    m_prevToken = token;
}

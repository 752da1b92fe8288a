#include "compiler/TokenSequence.h"

#include "builtins/BuiltinIds.h"
#include "compiler/TokenClassifier.h"
#include "values/FormulaError.h"

void CTokenSequence::Check(ETokenKind nKind, std::int32_t nClass, std::int32_t nId)
{
    bool bAccepted = true;
    switch (nKind) {
    case TOKEN_NAME:
    case TOKEN_NUMBER:
        bAccepted = (m_nPrevKind == TOKEN_OTHER || m_nPrevKind == TOKEN_BUILTIN) && m_nPrevClass != SYNTAX_CLOSING;
        break;
    case TOKEN_RANGE:
        break;
    case TOKEN_BUILTIN:
        if (nId == BUILTIN_ASSIGN) {
            if (m_bAssignSeen)
                bAccepted = false;
            m_bAssignSeen = 1;
        }
        if (m_nPrevKind == TOKEN_BUILTIN) {
            if ((m_nPrevClass == SYNTAX_INFIX || m_nPrevClass == SYNTAX_OPENING) && nClass == SYNTAX_INFIX)
                bAccepted = false;
            if (m_nPrevClass == SYNTAX_FUNCTION && nId != BUILTIN_OPEN)
                bAccepted = false;
        }
        break;
    default:
        bAccepted = false;
        break;
    }
    if (!bAccepted)
        throw CFormulaError(FERR_SYNTAX);
    m_nPrevKind = nKind;
    m_nPrevClass = nKind == TOKEN_BUILTIN ? nClass : 0;
}

bool CTokenSequence::IsUnaryMinus(std::int32_t nId) const
{
    return nId == BUILTIN_SUBTRACT && m_nPrevKind == TOKEN_BUILTIN && m_nPrevClass != SYNTAX_CLOSING;
}

void CTokenSequence::SetPrevious(ETokenKind nKind, std::int32_t nClass)
{
    m_nPrevKind = nKind;
    m_nPrevClass = nClass;
}

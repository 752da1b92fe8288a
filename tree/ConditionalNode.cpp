#include "tree/ConditionalNode.h"

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"

// A conditional without its three parts: sharing them would make two nodes
// own them.
std::unique_ptr<CExprNode> CConditionalNode::CopyNode() const
{
    return std::make_unique<CConditionalNode>();
}

// A value that does not read as an integer counts as 0, that is false.
bool CConditionalNode::IsConditionTrue(int nAngleMode) const
{
    CValue condition = m_pCondition->Evaluate(nAngleMode);
    return condition.GetLong() != 0;
}

// Only the selected branch is evaluated, so the other one's errors never
// surface. An absent condition or branch gives an empty value.
CValue CConditionalNode::Evaluate(int nAngleMode) const
{
    if (!m_pCondition)
        return CValue();
    const std::unique_ptr<CExprNode>& pBranch = IsConditionTrue(nAngleMode) ? m_pThen : m_pElse;
    return pBranch ? pBranch->Evaluate(nAngleMode) : CValue();
}

// The branches play first and second operand; the condition answers only
// when neither branch mentions the name.
EReference CConditionalNode::FindReference(std::string_view strName) const
{
    int nReference = REF_NONE;
    if (m_pThen && m_pThen->FindReference(strName) != REF_NONE)
        nReference += REF_LEFT;
    if (m_pElse && m_pElse->FindReference(strName) != REF_NONE)
        nReference += REF_RIGHT;
    if (nReference == REF_NONE && m_pCondition)
        return m_pCondition->FindReference(strName);
    return static_cast<EReference>(nReference);
}

// keyword(condition,then,else) with the catalogue's conditional word; the
// keyword and "(" alone while a part is missing.
CString CConditionalNode::GetText() const
{
    const CBuiltinEntry* pEntry = g_catalogue.LookUpId(BUILTIN_CONDITIONAL, NAMESET_USER).pEntry;
    CString strText = (pEntry ? pEntry->m_strName : CString()) + "(";
    if (m_pCondition && m_pThen && m_pElse) {
        strText += m_pCondition->GetText() + "," + m_pThen->GetText() + "," +
                   m_pElse->GetText() + ")";
    }
    return strText;
}

#include "tree/BuiltinNode.h"

#include "builtins/Aggregate.h"
#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIds.h"
#include "tree/RangeNode.h"
#include "values/FormulaError.h"

namespace {

CString TextOrEmpty(const std::unique_ptr<CExprNode>& pNode)
{
    return pNode ? pNode->GetText() : CString();
}

}  // namespace

// The entry without operands: sharing them would make two nodes own them.
std::unique_ptr<CExprNode> CBuiltinNode::CopyNode() const
{
    auto pCopy = std::make_unique<CBuiltinNode>(m_pEntry);
    pCopy->m_nBuiltinId = m_nBuiltinId;
    return pCopy;
}

// Both operands are evaluated, left first, before the builtin sees them; an
// absent operand is an empty value. Errors of either pass through.
CValue CBuiltinNode::Evaluate(int nAngleMode) const
{
    // Every path returns its value as it is made, so that it is built in the
    // caller's place: a value written field by field and then copied whole
    // would make the processor wait for the fields to land.
    //
    // An aggregate of a range takes the cells' values as they come instead of
    // first building the array that Apply would read: the same elements in
    // the same order give the same result, without the array's memory.
    if (m_pEntry && !m_pLeft && m_pRight && m_pRight->GetKind() == NODE_RANGE &&
        (m_nBuiltinId == BUILTIN_SUM || m_nBuiltinId == BUILTIN_MEAN || m_nBuiltinId == BUILTIN_STDEV)) {
        try {
            CAggregate aggregate(m_nBuiltinId);
            static_cast<const CRangeNode&>(*m_pRight).Accumulate(aggregate, nAngleMode);
            return aggregate.Result();
        } catch (CFormulaError& error) {
            DescribeFailure(error);
            throw;
        }
    }
    CValue first = m_pLeft ? m_pLeft->Evaluate(nAngleMode) : CValue();
    CValue second = m_pRight ? m_pRight->Evaluate(nAngleMode) : CValue();
    if (!m_pEntry)
        return CValue();
    // Only this node's own application is watched: an error of an operand
    // passes through with the detail its own node gave it. A try block costs
    // nothing until something is thrown.
    try {
        return m_pEntry->Apply(first, second, nAngleMode);
    } catch (CFormulaError& error) {
        DescribeFailure(error);
        throw;
    }
}

void CBuiltinNode::DescribeFailure(CFormulaError& error) const
{
    CString strText = GetShortText();
    CString strMessage = CBuiltinEntry::FailureText(m_nBuiltinId, error.m_nCode);
    strMessage.append(" in ").append(strText);
    error.SetDetail(std::move(strMessage), m_nWordOffset, std::move(strText));
}

// REF_LEFT and REF_RIGHT add up to REF_BOTH.
EReference CBuiltinNode::FindReference(std::string_view strName) const
{
    int nReference = REF_NONE;
    if (m_pLeft && m_pLeft->FindReference(strName) != REF_NONE)
        nReference += REF_LEFT;
    if (m_pRight && m_pRight->FindReference(strName) != REF_NONE)
        nReference += REF_RIGHT;
    return static_cast<EReference>(nReference);
}

// Function words as word(left,right), word(right) or word(); class 5 as bare
// left word right; every other class as (left word right). No spaces.
CString CBuiltinNode::GetText() const
{
    const CString strLeft = TextOrEmpty(m_pLeft);
    const CString strRight = TextOrEmpty(m_pRight);
    const CString strWord = m_pEntry ? m_pEntry->m_strName : CString();
    const std::int32_t nSyntaxClass = m_pEntry ? m_pEntry->m_nSyntaxClass : 0;

    CString strText;
    if (nSyntaxClass == SYNTAX_FUNCTION) {
        strText = strWord + "(";
        if (!strLeft.empty()) {
            strText += strLeft;
            if (!strRight.empty())
                strText += ",";
        }
        strText += strRight + ")";
    } else if (nSyntaxClass == SYNTAX_BARE) {
        strText = strLeft + strWord + strRight;
    } else {
        strText = "(" + strLeft + strWord + strRight + ")";
    }
    return strText;
}

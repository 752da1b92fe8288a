#include "tree/VariableNode.h"

#include "variables/VariableEntry.h"

CVariableNode::CVariableNode(const CString& strName, CVariableEntry* pVariable)
    : CExprNode(NODE_VARIABLE), m_strName(strName), m_pVariable(pVariable)
{
}

// The copy names the same entry as this node.
std::unique_ptr<CExprNode> CVariableNode::CopyNode() const
{
    return std::make_unique<CVariableNode>(m_strName, m_pVariable);
}

// The entry's value as it stands now, copied; empty while unbound. Whether
// the client has set the variable does not matter here.
CValue CVariableNode::Evaluate(int) const
{
    if (!m_pVariable)
        return CValue();
    return m_pVariable->m_value;
}

EReference CVariableNode::FindReference(std::string_view strName) const
{
    return SameText(m_strName, strName) ? REF_SELF : REF_NONE;
}

// Rebinding keeps the node's own spelling of the name.
void CVariableNode::BindVariable(std::string_view strName, CVariableEntry* pEntry)
{
    if (SameText(m_strName, strName))
        m_pVariable = pEntry;
}

CString CVariableNode::FindUnsetVariable(int) const
{
    if (m_pVariable && !m_pVariable->m_bHasValue)
        return m_strName;
    return CString();
}

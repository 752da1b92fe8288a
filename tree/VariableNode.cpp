#include "tree/VariableNode.h"

std::unique_ptr<const CString> CVariableNode::OwnName(std::string_view strName)
{
    return std::make_unique<const CString>(strName);
}

// The copy names the same entry as this node.
std::unique_ptr<CExprNode> CVariableNode::CopyNode() const
{
    return std::make_unique<CVariableNode>(GetName(), m_pVariable);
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
    return SameText(GetName(), strName) ? REF_SELF : REF_NONE;
}

// Rebinding keeps the node's own spelling of the name: read from the old
// entry, it is copied before the node lets go of it unless the new entry
// spells it the same.
void CVariableNode::BindVariable(std::string_view strName, CVariableEntry* pEntry)
{
    if (!SameText(GetName(), strName))
        return;
    if (!m_pOwnName) {
        // The text the node must own to keep its name: none when the new
        // entry spells it so, or when it is empty and there is no entry.
        const std::string_view strOwn = GetName();
        if (pEntry ? !SameBytes(pEntry->GetName(), strOwn) : !strOwn.empty())
            m_pOwnName = OwnName(strOwn);
    } else if (pEntry && pEntry->GetName() == *m_pOwnName) {
        m_pOwnName.reset();
    }
    m_pVariable = pEntry;
}

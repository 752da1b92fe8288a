#include "tree/VariableNode.h"

namespace {

// Whether the texts are equal byte for byte; names are short, and a loop
// compares them for less than a call of memcmp.
bool SameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// A node's own copy of its name; out of line, since nearly every node reads
// its name from its entry.
[[gnu::noinline]] std::unique_ptr<const CString> OwnName(std::string_view strName)
{
    return std::make_unique<const CString>(strName);
}

// The text a node must own to keep strName when bound to pVariable: none
// when the entry spells it so, or when it is empty and there is no entry.
std::unique_ptr<const CString> OwnNameFor(std::string_view strName, const CVariableEntry* pVariable)
{
    if (pVariable ? SameBytes(pVariable->GetName(), strName) : strName.empty())
        return nullptr;
    return OwnName(strName);
}

}  // namespace

CVariableNode::CVariableNode(std::string_view strName, CVariableEntry* pVariable)
    : CExprNode(NODE_VARIABLE), m_pVariable(pVariable)
{
    if (pVariable ? !SameBytes(pVariable->GetName(), strName) : !strName.empty())
        m_pOwnName = OwnName(strName);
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
    if (!m_pOwnName)
        m_pOwnName = OwnNameFor(GetName(), pEntry);
    else if (pEntry && pEntry->GetName() == *m_pOwnName)
        m_pOwnName.reset();
    m_pVariable = pEntry;
}

CString CVariableNode::FindUnsetVariable(int) const
{
    if (m_pVariable && !m_pVariable->m_bHasValue)
        return CString(GetName());
    return CString();
}

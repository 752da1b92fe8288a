// The walks every node shares, written once over the child enumeration.
//
// Substitution asks each child where the name occurs before touching it: a
// child that is the variable itself (a variable node or a plain cell) is
// swapped for a fresh deep copy of the replacement, a child that merely
// contains it is asked to substitute below itself, and a child without it is
// left alone. A node is never replaced by its own Substitute, only by its
// parent, so the root of a formula stays. Each replacement site receives its
// own clone, which is what lets the caller destroy the replacement as soon as
// the call returns.
#include "tree/ExprNode.h"

#include "platform/Assert.h"
#include "tree/UnsetSearch.h"
#include "variables/VariableEntry.h"

EReference EXPR_CHILD::FindReference(std::string_view strName) const
{
    if (pCell != nullptr)
        return SameText(pCell->GetName(), strName) ? REF_SELF : REF_NONE;
    return pNode != nullptr ? pNode->FindReference(strName) : REF_NONE;
}

EXPR_CHILD CExprNode::GetChild(std::size_t) const
{
    return EXPR_CHILD{nullptr, nullptr};
}

CExprNode* CExprNode::EditChild(std::size_t)
{
    return nullptr;
}

void CExprNode::SetChild(std::size_t, std::unique_ptr<CExprNode>)
{
    FORMULA_ASSERT(false && "a node without children is given one");
}

void CExprNode::BindCell(std::size_t, CVariableEntry*)
{
    FORMULA_ASSERT(false && "a node without cells is given a cell's entry");
}

// A slot whose clone cannot be made stays empty in the copy. A class whose
// children include plain cells copies them itself.
std::unique_ptr<CExprNode> CExprNode::CloneTree() const
{
    std::unique_ptr<CExprNode> pCopy = CopyNode();
    if (!pCopy)
        return pCopy;
    const std::size_t nCount = GetChildCount();
    for (std::size_t i = 0; i < nCount && i < pCopy->GetChildCount(); ++i) {
        const EXPR_CHILD child = GetChild(i);
        FORMULA_ASSERT(child.pCell == nullptr);
        if (child.pNode != nullptr)
            pCopy->SetChild(i, child.pNode->CloneTree());
    }
    return pCopy;
}

void CExprNode::Substitute(std::string_view strName, const CExprNode* pReplacement)
{
    if (!pReplacement)
        return;
    const std::size_t nCount = GetChildCount();
    for (std::size_t i = 0; i < nCount; ++i) {
        const EReference eReference = GetChild(i).FindReference(strName);
        if (eReference == REF_SELF) {
            // Cloned before the old child goes, in case the replacement lives inside it.
            std::unique_ptr<CExprNode> pCopy = pReplacement->CloneTree();
            if (pCopy)
                SetChild(i, std::move(pCopy));
        } else if (eReference != REF_NONE) {
            EditChild(i)->Substitute(strName, pReplacement);
        }
    }
}

void CExprNode::BindVariable(std::string_view strName, CVariableEntry* pEntry)
{
    const std::size_t nCount = GetChildCount();
    for (std::size_t i = 0; i < nCount; ++i) {
        const EXPR_CHILD child = GetChild(i);
        if (child.pCell != nullptr) {
            if (SameText(child.pCell->GetName(), strName))
                BindCell(i, pEntry);
        } else if (child.pNode != nullptr) {
            EditChild(i)->BindVariable(strName, pEntry);
        }
    }
}

CString CExprNode::FindUnsetVariable(int nAngleMode) const
{
    CUnsetSearch search;
    search.Start(this);
    return CString(search.Next(nAngleMode).strName);
}

CString CExprNode::GetShortText() const
{
    CString strText = GetText();
    if (strText.size() <= EXPR_SHORT_TEXT_LENGTH)
        return strText;
    std::size_t nCut = EXPR_SHORT_TEXT_LENGTH;
    while (nCut > 0 && (static_cast<unsigned char>(strText[nCut]) & 0xC0) == 0x80)
        --nCut;
    strText.resize(nCut);
    strText += "...";
    return strText;
}

// The walks every node shares, written once over ChildSlot.
//
// Substitution asks each child where the name occurs before touching it: a
// child that is the variable itself is swapped for a fresh deep copy of the
// replacement, a child that merely contains it is asked to substitute below
// itself, and a child without it is left alone. A node is never replaced by
// its own Substitute, only by its parent, so the root of a formula stays.
// Each replacement site receives its own clone, which is what lets the caller
// destroy the replacement as soon as the call returns.
#include "tree/ExprNode.h"

std::unique_ptr<CExprNode>* CExprNode::ChildSlot(std::size_t)
{
    return nullptr;
}

std::vector<std::unique_ptr<CExprNode>> CExprNode::CloneChildren() const
{
    std::vector<std::unique_ptr<CExprNode>> children;
    for (std::size_t i = 0; const std::unique_ptr<CExprNode>* pSlot = ReadSlot(i); ++i)
        children.push_back(*pSlot ? (*pSlot)->CloneTree() : nullptr);
    return children;
}

// A slot whose clone cannot be made stays empty in the copy.
std::unique_ptr<CExprNode> CExprNode::CloneTree() const
{
    std::unique_ptr<CExprNode> pCopy = CopyNode();
    if (!pCopy)
        return pCopy;
    for (std::size_t i = 0; const std::unique_ptr<CExprNode>* pSlot = ReadSlot(i); ++i) {
        std::unique_ptr<CExprNode>* pCopySlot = pCopy->ChildSlot(i);
        if (!pCopySlot)
            break;
        if (*pSlot)
            *pCopySlot = (*pSlot)->CloneTree();
    }
    return pCopy;
}

void CExprNode::Substitute(std::string_view strName, const CExprNode* pReplacement)
{
    if (!pReplacement)
        return;
    for (std::size_t i = 0; std::unique_ptr<CExprNode>* pSlot = ChildSlot(i); ++i) {
        std::unique_ptr<CExprNode>& pChild = *pSlot;
        if (!pChild)
            continue;
        const EReference eReference = pChild->FindReference(strName);
        if (eReference == REF_SELF) {
            // Clone before the old child goes, in case the replacement lives inside it.
            std::unique_ptr<CExprNode> pCopy = pReplacement->CloneTree();
            if (pCopy)
                pChild = std::move(pCopy);
        } else if (eReference != REF_NONE) {
            pChild->Substitute(strName, pReplacement);
        }
    }
}

void CExprNode::BindVariable(std::string_view strName, CVariableEntry* pEntry)
{
    ForEachChild([&](CExprNode& child) { child.BindVariable(strName, pEntry); });
}

// The first non-empty answer of the children, asked in order.
CString CExprNode::FindUnsetVariable(int nAngleMode) const
{
    for (std::size_t i = 0; const std::unique_ptr<CExprNode>* pSlot = ReadSlot(i); ++i) {
        if (!*pSlot)
            continue;
        CString strName = (*pSlot)->FindUnsetVariable(nAngleMode);
        if (!strName.empty())
            return strName;
    }
    return CString();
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

// How every node with children substitutes a variable and what a leaf does
// when asked to rebind or substitute: nothing.
//
// Substitution asks each child where the name occurs before touching it: a
// child that is the variable itself is swapped for a fresh deep copy of the
// replacement, a child that merely contains it is asked to substitute below
// itself, and a child without it is left alone. A node is never replaced by
// its own Substitute, only by its parent, so the root of a formula stays.
// Each replacement site receives its own clone, which is what lets the caller
// destroy the replacement as soon as the call returns.
#include "tree/ExprNode.h"

void CExprNode::Substitute(std::string_view, const CExprNode*) {}

void CExprNode::BindVariable(std::string_view, CVariableEntry*) {}

void CExprNode::SubstituteChild(std::unique_ptr<CExprNode>& pChild, std::string_view strName,
                                const CExprNode* pReplacement)
{
    if (!pChild || !pReplacement)
        return;
    const int nReference = pChild->FindReference(strName);
    if (nReference == REF_SELF) {
        // Clone before the old child goes, in case the replacement lives inside it.
        std::unique_ptr<CExprNode> pCopy = pReplacement->CloneTree();
        if (pCopy)
            pChild = std::move(pCopy);
    } else if (nReference != REF_NONE) {
        pChild->Substitute(strName, pReplacement);
    }
}

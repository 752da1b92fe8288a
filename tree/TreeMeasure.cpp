/*
 * Three recursive walks through ForEachChild. Each takes a range's plain cell (a child with pCell
 * set) in place as a one-level variable leaf instead of recursing, so no node is made for it, and
 * each returns zero for a null pointer.
 */
#include "tree/TreeMeasure.h"

#include <algorithm>

#include "tree/ExprNode.h"
#include "tree/VariableNode.h"

// A plain cell is a variable leaf: one level, one node.
std::uint32_t CTreeMeasure::Depth(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint32_t nDeepest = 0;
    pNode->ForEachChild(
        [&](const EXPR_CHILD& child) { nDeepest = std::max(nDeepest, child.pCell ? 1u : Depth(child.pNode)); });
    // Example: a range holding only plain cells gives a deepest child of 1, so it measures 2.
    return nDeepest + 1;
}

std::uint64_t CTreeMeasure::CountNodes(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint64_t nCount = 1;
    pNode->ForEachChild([&](const EXPR_CHILD& child) { nCount += child.pCell ? 1 : CountNodes(child.pNode); });
    return nCount;
}

std::uint64_t CTreeMeasure::CountOccurrences(const CExprNode* pNode, std::string_view strName)
{
    if (!pNode)
        return 0;
    if (pNode->GetKind() == NODE_VARIABLE)
        return SameText(static_cast<const CVariableNode*>(pNode)->GetName(), strName) ? 1 : 0;
    std::uint64_t nCount = 0;
    pNode->ForEachChild([&](const EXPR_CHILD& child) {
        nCount += child.pCell ? (SameText(child.pCell->GetName(), strName) ? 1 : 0)
                              : CountOccurrences(child.pNode, strName);
    });
    return nCount;
}

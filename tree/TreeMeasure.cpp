#include "tree/TreeMeasure.h"

#include <algorithm>

#include "tree/VariableNode.h"

std::uint32_t CTreeMeasure::Depth(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint32_t nDeepest = 0;
    pNode->ForEachChild([&](const CExprNode& child) { nDeepest = std::max(nDeepest, Depth(&child)); });
    return nDeepest + 1;
}

std::uint64_t CTreeMeasure::CountNodes(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint64_t nCount = 1;
    pNode->ForEachChild([&](const CExprNode& child) { nCount += CountNodes(&child); });
    return nCount;
}

std::uint64_t CTreeMeasure::CountOccurrences(const CExprNode* pNode, std::string_view strName)
{
    if (!pNode)
        return 0;
    if (pNode->GetKind() == NODE_VARIABLE)
        return SameText(static_cast<const CVariableNode*>(pNode)->GetName(), strName) ? 1 : 0;
    std::uint64_t nCount = 0;
    pNode->ForEachChild([&](const CExprNode& child) { nCount += CountOccurrences(&child, strName); });
    return nCount;
}

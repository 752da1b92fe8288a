#include "tree/TreeMeasure.h"

#include <algorithm>

#include "tree/RangeNode.h"
#include "tree/VariableNode.h"

std::uint32_t CTreeMeasure::Depth(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint32_t nDeepest = 0;
    if (pNode->GetKind() == NODE_RANGE) {
        // A plain cell is a variable leaf; the cells are read without making nodes.
        const auto& range = static_cast<const CRangeNode&>(*pNode);
        for (std::size_t i = 0; i < range.GetCellCount(); ++i)
            nDeepest = std::max(nDeepest, range.GetPlainCell(i) ? 1u : Depth(range.GetCellNode(i)));
        return nDeepest + 1;
    }
    pNode->ForEachChild([&](const CExprNode& child) { nDeepest = std::max(nDeepest, Depth(&child)); });
    return nDeepest + 1;
}

std::uint64_t CTreeMeasure::CountNodes(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint64_t nCount = 1;
    if (pNode->GetKind() == NODE_RANGE) {
        const auto& range = static_cast<const CRangeNode&>(*pNode);
        for (std::size_t i = 0; i < range.GetCellCount(); ++i)
            nCount += range.GetPlainCell(i) ? 1 : CountNodes(range.GetCellNode(i));
        return nCount;
    }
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
    if (pNode->GetKind() == NODE_RANGE) {
        const auto& range = static_cast<const CRangeNode&>(*pNode);
        for (std::size_t i = 0; i < range.GetCellCount(); ++i) {
            if (const CVariableEntry* pEntry = range.GetPlainCell(i))
                nCount += SameText(pEntry->GetName(), strName) ? 1 : 0;
            else
                nCount += CountOccurrences(range.GetCellNode(i), strName);
        }
        return nCount;
    }
    pNode->ForEachChild([&](const CExprNode& child) { nCount += CountOccurrences(&child, strName); });
    return nCount;
}

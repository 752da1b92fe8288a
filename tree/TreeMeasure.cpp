#include "tree/TreeMeasure.h"

#include <algorithm>

#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/RangeNode.h"
#include "tree/VariableNode.h"

namespace {

// Calls visit on each present child of pNode.
template <class TVisit>
void ForEachChild(const CExprNode* pNode, TVisit&& visit)
{
    switch (pNode->GetKind()) {
    case NODE_BUILTIN: {
        const auto* pBuiltin = static_cast<const CBuiltinNode*>(pNode);
        if (pBuiltin->GetLeft())
            visit(pBuiltin->GetLeft());
        if (pBuiltin->GetRight())
            visit(pBuiltin->GetRight());
        break;
    }
    case NODE_CONDITIONAL: {
        const auto* pConditional = static_cast<const CConditionalNode*>(pNode);
        for (const CExprNode* pChild :
             {pConditional->GetCondition(), pConditional->GetThen(), pConditional->GetElse()})
            if (pChild)
                visit(pChild);
        break;
    }
    case NODE_RANGE: {
        const auto* pRange = static_cast<const CRangeNode*>(pNode);
        for (std::size_t i = 0; i < pRange->GetCellCount(); ++i)
            if (pRange->GetCell(i))
                visit(pRange->GetCell(i));
        break;
    }
    default:
        break;
    }
}

}  // namespace

std::uint32_t CTreeMeasure::Depth(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint32_t nDeepest = 0;
    ForEachChild(pNode, [&](const CExprNode* pChild) { nDeepest = std::max(nDeepest, Depth(pChild)); });
    return nDeepest + 1;
}

std::uint64_t CTreeMeasure::CountNodes(const CExprNode* pNode)
{
    if (!pNode)
        return 0;
    std::uint64_t nCount = 1;
    ForEachChild(pNode, [&](const CExprNode* pChild) { nCount += CountNodes(pChild); });
    return nCount;
}

std::uint64_t CTreeMeasure::CountOccurrences(const CExprNode* pNode, std::string_view strName)
{
    if (!pNode)
        return 0;
    if (pNode->GetKind() == NODE_VARIABLE)
        return SameText(static_cast<const CVariableNode*>(pNode)->GetName(), strName) ? 1 : 0;
    std::uint64_t nCount = 0;
    ForEachChild(pNode, [&](const CExprNode* pChild) { nCount += CountOccurrences(pChild, strName); });
    return nCount;
}

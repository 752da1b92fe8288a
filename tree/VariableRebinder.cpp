#include "tree/VariableRebinder.h"

#include "tree/RangeNode.h"
#include "tree/VariableNode.h"

void CVariableRebinder::Rebind(CExprNode* pNode, const CMoves& moves)
{
    if (!pNode)
        return;
    if (pNode->GetKind() == NODE_VARIABLE) {
        auto& variable = static_cast<CVariableNode&>(*pNode);
        const auto it = moves.find(variable.GetVariable());
        if (it != moves.end())
            variable.BindVariable(variable.GetName(), it->second);
        return;
    }
    if (pNode->GetKind() == NODE_RANGE) {
        // Plain cells are re-bound where they are, without making nodes.
        auto& range = static_cast<CRangeNode&>(*pNode);
        for (std::size_t i = 0; i < range.GetCellCount(); ++i) {
            if (const CVariableEntry* pEntry = range.GetPlainCell(i)) {
                const auto it = moves.find(pEntry);
                if (it != moves.end())
                    range.BindPlainCell(i, it->second);
            } else {
                Rebind(range.GetCellNode(i), moves);
            }
        }
        return;
    }
    pNode->ForEachChild([&](CExprNode& child) { Rebind(&child, moves); });
}

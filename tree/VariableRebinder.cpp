#include "tree/VariableRebinder.h"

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
    pNode->ForEachChild([&](CExprNode& child) { Rebind(&child, moves); });
}

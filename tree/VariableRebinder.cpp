/*
 * One recursive pass rebinds the tree. A variable node looks up its current entry in moves and
 * rebinds under its own spelling. A plain cell is rebound in place through BindCell. Any other
 * child is descended into through EditChild.
 */
#include "tree/VariableRebinder.h"

#include "tree/VariableNode.h"

// A plain cell is re-bound where it is, as its variable node would be.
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
    const std::size_t nCount = pNode->GetChildCount();
    for (std::size_t i = 0; i < nCount; ++i) {
        if (const CVariableEntry* pCell = pNode->GetChild(i).pCell) {
            const auto it = moves.find(pCell);
            if (it != moves.end())
                pNode->BindCell(i, it->second);
        } else {
            Rebind(pNode->EditChild(i), moves);
        }
    }
}

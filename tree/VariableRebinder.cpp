#include "tree/VariableRebinder.h"

#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/RangeNode.h"
#include "tree/VariableNode.h"

void CVariableRebinder::Rebind(CExprNode* pNode, const CMoves& moves)
{
    if (!pNode)
        return;
    switch (pNode->GetKind()) {
    case NODE_VARIABLE: {
        auto& variable = static_cast<CVariableNode&>(*pNode);
        const auto it = moves.find(variable.GetVariable());
        if (it != moves.end())
            variable.BindVariable(variable.GetName(), it->second);
        break;
    }
    case NODE_BUILTIN: {
        auto& builtin = static_cast<CBuiltinNode&>(*pNode);
        Rebind(builtin.GetLeft(), moves);
        Rebind(builtin.GetRight(), moves);
        break;
    }
    case NODE_CONDITIONAL: {
        auto& conditional = static_cast<CConditionalNode&>(*pNode);
        Rebind(conditional.GetCondition(), moves);
        Rebind(conditional.GetThen(), moves);
        Rebind(conditional.GetElse(), moves);
        break;
    }
    case NODE_RANGE: {
        auto& range = static_cast<CRangeNode&>(*pNode);
        for (std::size_t i = 0; i < range.GetCellCount(); ++i)
            Rebind(range.GetCell(i), moves);
        break;
    }
    default:
        break;
    }
}

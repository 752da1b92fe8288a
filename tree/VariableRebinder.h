// Re-points the variable nodes of a tree from some entries to others in one
// walk. Merging a scratch engine's variables into an engine re-binds every
// name the engine already has; asking BindVariable once per name would walk
// the tree once per name, which for the cells of a large range is quadratic.
#pragma once

#include <unordered_map>

class CExprNode;
class CVariableEntry;

class CVariableRebinder {
public:
    using CMoves = std::unordered_map<const CVariableEntry*, CVariableEntry*>;

    // Every variable node below and at pNode bound to a key of moves is bound
    // to its value instead; other nodes are left as they are.
    static void Rebind(CExprNode* pNode, const CMoves& moves);
};

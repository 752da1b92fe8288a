#include "tree/UnsetSearch.h"

#include "tree/ConditionalNode.h"
#include "tree/VariableNode.h"

void CUnsetSearch::Start(const CExprNode* pRoot)
{
    m_pRoot = pRoot;
    m_stack.clear();
    if (pRoot)
        m_stack.push_back(FRAME{pRoot, 0});
    m_bDecided = false;
}

// A variable's frame stays on top, and a range's frame at its plain cell,
// until the variable is set; a conditional's frame searches its condition,
// then gives way to the branch the condition selects. A conditional without
// all three parts selects nothing.
UNSET_VARIABLE CUnsetSearch::Next(int nAngleMode)
{
    try {
        while (!m_stack.empty()) {
            FRAME& frame = m_stack.back();
            const CExprNode* pNode = frame.pNode;
            if (pNode->GetKind() == NODE_VARIABLE) {
                const auto* pVariable = static_cast<const CVariableNode*>(pNode);
                CVariableEntry* pEntry = pVariable->GetVariable();
                if (pEntry && !pEntry->m_bHasValue)
                    return UNSET_VARIABLE{pEntry, pVariable->GetName()};
                m_stack.pop_back();
                continue;
            }
            if (pNode->GetKind() == NODE_CONDITIONAL) {
                const auto* pConditional = static_cast<const CConditionalNode*>(pNode);
                if (!pConditional->GetCondition() || !pConditional->GetThen() || !pConditional->GetElse()) {
                    m_stack.pop_back();
                } else if (frame.nNext++ == 0) {
                    m_stack.push_back(FRAME{pConditional->GetCondition(), 0});
                } else {
                    m_bDecided = true;
                    frame = FRAME{pConditional->IsConditionTrue(nAngleMode) ? pConditional->GetThen()
                                                                            : pConditional->GetElse(),
                                  0};
                }
                continue;
            }
            if (frame.nNext == pNode->GetChildCount()) {
                m_stack.pop_back();
                continue;
            }
            const EXPR_CHILD child = pNode->GetChild(frame.nNext);
            if (child.pCell && !child.pCell->m_bHasValue)
                return UNSET_VARIABLE{child.pCell, child.pCell->GetName()};
            ++frame.nNext;
            if (child.pNode)
                m_stack.push_back(FRAME{child.pNode, 0});
        }
    } catch (...) {
        // A condition that cannot be evaluated now may be evaluated once a
        // value changes: the next search begins at the root.
        Start(m_pRoot);
        throw;
    }
    return UNSET_VARIABLE{nullptr, {}};
}

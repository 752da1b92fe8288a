#include "engine/PreparedFormula.h"

#include "builtins/BuiltinIds.h"
#include "platform/Assert.h"
#include "tree/BuiltinNode.h"

// The statement refers to itself when its expression reads the target: the
// program's build looks for it on its way, and only a tree that has no
// program is walked for it apart.
bool CPreparedFormula::Prepare(const CBuiltinNode& root, std::string_view strTarget, EFusion eFusion)
{
    FORMULA_ASSERT(root.GetBuiltinId() == BUILTIN_ASSIGN && root.GetLeft() != nullptr &&
                   root.GetLeft()->GetKind() == NODE_VARIABLE);
    if (m_ePrepared == PREPARED_NOT_YET) {
        const CDoubleProgram::EBuildOutcome eOutcome = m_program.BuildExcluding(root.GetRight(), strTarget, eFusion);
        const bool bReadsTarget = eOutcome == CDoubleProgram::BUILD_READS_NAME ||
                                  (eOutcome == CDoubleProgram::BUILD_IMPOSSIBLE &&
                                   root.FindReference(strTarget) == REF_BOTH);
        m_ePrepared = bReadsTarget ? PREPARED_SELF_REFERENCE : PREPARED_DONE;
    }
    return m_ePrepared == PREPARED_DONE;
}

UNSET_VARIABLE CPreparedFormula::NextUnset(const CExprNode* pExpression, int nAngleMode)
{
    if (!m_bSearching) {
        m_search.Start(pExpression);
        m_bSearching = true;
    }
    const UNSET_VARIABLE unset = m_search.Next(nAngleMode);
    if (unset.pEntry)
        m_pLastNamed = unset.pEntry;
    return unset;
}

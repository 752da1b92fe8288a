// The solver walks from the top of the expression down to the single
// occurrence of the variable, undoing one builtin at a time. L, the side being
// built, starts as the target; at each builtin on the way it becomes the
// builtin's inverse applied to L and the operand that does not hold the
// variable. With the variable in the second operand that rewrite is right only
// for builtins whose operands commute; those that undo themselves with their
// operands exchanged (subtraction and division) are rewritten as themselves
// with the other operand first (y = a - x gives x = a - y), and any other such
// builtin cannot be undone there. The builtins' traits say which is which.
//
// The text is the rearranged side as it renders. A constant that cannot be
// written as a number (an infinite one) makes the whole solve fail with
// FERR_OVERFLOW rather than return a text that reads back differently.
//
// The text must also compile back within the limits a compile keeps. Each
// step nests the side one level deeper beside the operand it takes over, so
// the rearranged tree can be deeper than the held one (nearly twice, when the
// variable sits at the bottom of one deep operand beside another as deep), and
// its text, with every parenthesis written out, longer. A dry compile of the
// text, which binds no variable and builds no cell, decides: the solve fails
// with FERR_OUT_OF_MEMORY naming the limit the text would pass, so that a
// solve answers success only with a text that compiles.
#include "engine/Solver.h"

#include <cmath>
#include <memory>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinTable.h"
#include "compiler/Compiler.h"
#include "compiler/TokenClassifier.h"
#include "tree/ConstantNode.h"
#include "values/FormulaError.h"
#include "variables/VariableTable.h"

namespace {

// A failure of the step at pNode on the way to the variable: the rendering
// of that node is the error's token. Solver nodes have no place in a text.
[[noreturn]] void ThrowAtStep(std::int32_t nCode, CString strMessage, const CExprNode* pNode)
{
    CString strText = pNode ? pNode->GetShortText() : CString();
    if (!strText.empty())
        strMessage.append(" in ").append(strText);
    throw CFormulaError(nCode, std::move(strMessage), 0, std::move(strText));
}

std::unique_ptr<CExprNode> CloneOrNull(const CExprNode* pNode)
{
    return pNode ? pNode->CloneTree() : nullptr;
}

// Whether the constant's text reads back as a finite number. A number longer
// than the largest double is infinite and has no digits to be written with;
// the largest doubles, written to fifteen digits, read back as infinite too.
bool WritesAsNumber(const CConstantNode& constant)
{
    const CValue& value = constant.GetValue();
    if (value.GetType() == VT_R8 && !std::isfinite(value.GetVariant().dblVal))
        return false;
    return std::isfinite(CTokenClassifier::NumberValue(constant.GetText()));
}

// Throws FERR_OVERFLOW when a constant below pNode cannot be written as a
// number: its text would compile back as something else (INF as a name).
void RequireWritableConstants(const CExprNode* pNode)
{
    std::vector<const CExprNode*> pending;
    if (pNode)
        pending.push_back(pNode);
    while (!pending.empty()) {
        const CExprNode* pTop = pending.back();
        pending.pop_back();
        if (pTop->GetKind() == NODE_CONSTANT && !WritesAsNumber(static_cast<const CConstantNode&>(*pTop)))
            throw CFormulaError(FERR_OVERFLOW, "the result would hold a constant that cannot be written as a number",
                                0, pTop->GetShortText());
        pTop->ForEachChild([&](const EXPR_CHILD& child) {
            if (child.pNode)
                pending.push_back(child.pNode);
        });
    }
}

// Throws unless strText, a solved formula of strName, compiles in nNameSet:
// FERR_OUT_OF_MEMORY when it would pass a limit of the compile, and
// FERR_NOT_INVERTIBLE when it would not compile at all (the rendering of some
// node cannot be read back), each with the compile's reason.
void RequireCompiles(const CString& strText, std::string_view strName, std::int32_t nNameSet)
{
    CVariableTable scratch;
    try {
        CCompiler(scratch, nNameSet).Check(strText);
    } catch (const CFormulaError& error) {
        const FORMULA_ERROR_DETAIL* pDetail = error.GetDetail();
        const CString strWhy = pDetail ? pDetail->strMessage : CString("its text does not compile");
        if (error.m_nCode == FERR_OUT_OF_MEMORY)
            throw CFormulaError(FERR_OUT_OF_MEMORY, "the formula solved for " + QuotedText(strName) +
                                                        " would pass a limit of the engine: " + strWhy);
        throw CFormulaError(FERR_NOT_INVERTIBLE, "the formula solved for " + QuotedText(strName) +
                                                     " cannot be written as a text: " + strWhy);
    } catch (const CStackUnderflow&) {
        throw CFormulaError(FERR_NOT_INVERTIBLE,
                            "the formula solved for " + QuotedText(strName) + " cannot be written as a text");
    }
}

}  // namespace

CString CSolver::Solve(const CString& strName) const
{
    std::unique_ptr<CExprNode> pSide = m_root.GetLeft() ? m_root.GetLeft()->CopyNode() : nullptr;
    const CExprNode* pRest = m_root.GetRight();
    int nRef = pRest ? pRest->FindReference(strName) : REF_NONE;

    while (nRef != REF_SELF) {
        if (!pRest || pRest->GetKind() != NODE_BUILTIN)
            ThrowAtStep(FERR_NOT_INVERTIBLE, "a step on the way to " + QuotedText(strName) + " cannot be undone",
                        pRest);
        const auto& builtin = static_cast<const CBuiltinNode&>(*pRest);
        const CBuiltinEntry* pEntry = builtin.GetEntry();
        if (!pEntry || !pEntry->m_bInvertible)
            ThrowAtStep(FERR_NOT_INVERTIBLE,
                        QuotedText(pEntry ? pEntry->m_strName : CString()) + " cannot be undone on the way to " +
                            QuotedText(strName),
                        pRest);
        if (nRef != REF_LEFT && nRef != REF_RIGHT)
            ThrowAtStep(FERR_INVALID,
                        QuotedText(strName) + (nRef == REF_NONE
                                                   ? " does not occur in the expression"
                                                   : " occurs in more than one operand and cannot be isolated"),
                        pRest);
        const BUILTIN_LOOKUP inverse = g_catalogue.LookUpName(pEntry->m_strInverse, m_nNameSet);
        if (inverse.nOutcome == LOOKUP_OTHER_SETS)
            ThrowAtStep(FERR_NOT_AVAILABLE,
                        "the inverse " + QuotedText(pEntry->m_strInverse) + " of " + QuotedText(pEntry->m_strName) +
                            " is not a word of this name set",
                        pRest);
        const CBuiltinEntry* pInverse = inverse.pEntry;
        // A catalogue whose inverse word names no row cannot undo the builtin.
        if (!pInverse)
            ThrowAtStep(FERR_NOT_INVERTIBLE, QuotedText(pEntry->m_strName) + " has no inverse in the catalogue",
                        pRest);

        auto pStep = std::make_unique<CBuiltinNode>(pInverse);
        if (nRef == REF_LEFT) {
            pStep->SetLeft(std::move(pSide));
            pStep->SetRight(CloneOrNull(builtin.GetRight()));
            pRest = builtin.GetLeft();
        } else if (pEntry->m_nOperands != 2) {
            // A one-operand builtin is undone by a one-operand application,
            // even when the inverse word's own row takes two (the prefix
            // minus is undone by the minus word): the operand goes right.
            pStep->SetRight(std::move(pSide));
            pRest = builtin.GetRight();
        } else if (BuiltinTraits(pEntry->m_nId).nSwap == SWAP_COMMUTES) {
            pStep->SetLeft(std::move(pSide));
            pStep->SetRight(CloneOrNull(builtin.GetLeft()));
            pRest = builtin.GetRight();
        } else if (BuiltinTraits(pEntry->m_nId).nSwap == SWAP_UNDOES_ITSELF) {
            pStep->SetEntry(pEntry);
            pStep->SetLeft(CloneOrNull(builtin.GetLeft()));
            pStep->SetRight(std::move(pSide));
            pRest = builtin.GetRight();
        } else {
            ThrowAtStep(FERR_NOT_INVERTIBLE,
                        QuotedText(pEntry->m_strName) + " cannot be undone for its second operand on the way to " +
                            QuotedText(strName),
                        pRest);
        }
        pSide = std::move(pStep);
        nRef = pRest ? pRest->FindReference(strName) : REF_NONE;
    }

    RequireWritableConstants(pSide.get());
    CString strText = strName;
    strText += '=';
    if (pSide)
        strText += pSide->GetText();
    RequireCompiles(strText, strName, m_nNameSet);
    return strText;
}

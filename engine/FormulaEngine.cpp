// The engine's methods are the boundary where errors become results. Below
// them every failure travels as a thrown CFormulaError; each method catches it
// and answers with a status, an empty text, FALSE or 0, so that nothing is
// ever thrown at a client. Running out of memory (std::bad_alloc) is caught at
// the same place and answered as FERR_OUT_OF_MEMORY or the method's neutral
// result.
//
// The five calls that keep the last error turn a thrown error's detail into
// it: the message, the token, and the offset counted as a position in the
// text that the call was given (the formula for Compile, the formula text for
// AssignVariable) or, for Calculate, in the text the held formula was
// compiled from. Building the detail happens on failing paths only; the
// double program raises bare codes, and its failures are described by
// evaluating the tree once more.
#include "engine/FormulaEngine.h"

#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "compiler/Compiler.h"
#include "compiler/CompileLimits.h"
#include "engine/ObjectCount.h"
#include "engine/Solver.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/RangeNode.h"
#include "tree/TreeMeasure.h"
#include "tree/VariableRebinder.h"
#include "tree/VariableNode.h"
#include "values/FormulaError.h"

namespace {

const CBuiltinNode& RootOf(const std::unique_ptr<CExprNode>& pFormula)
{
    return static_cast<const CBuiltinNode&>(*pFormula);
}

std::string_view TargetOf(const std::unique_ptr<CExprNode>& pFormula)
{
    return static_cast<const CVariableNode*>(RootOf(pFormula).GetLeft())->GetName();
}

// Whether replacing every occurrence of strName in pTree by pReplacement keeps
// the tree within the engine's limits.
bool SubstitutionFits(const CExprNode* pTree, std::string_view strName, const CExprNode* pReplacement)
{
    const std::uint64_t nOccurrences = CTreeMeasure::CountOccurrences(pTree, strName);
    if (nOccurrences == 0)
        return true;
    const std::uint64_t nAdded = CTreeMeasure::CountNodes(pReplacement);
    if (nAdded > 0 && nOccurrences > LIMIT_TREE_NODES / nAdded)
        return false;
    return CTreeMeasure::CountNodes(pTree) + nOccurrences * nAdded <= LIMIT_TREE_NODES &&
           CTreeMeasure::Depth(pTree) + CTreeMeasure::Depth(pReplacement) <= LIMIT_TREE_DEPTH;
}

// Hands a deep copy of value to the client, releasing what *pResult held.
std::int32_t CopyToClient(const CValue& value, VARIANT* pResult)
{
    if (!pResult)
        return FERR_BAD_VALUE;
    // A number replacing a number is a copy of bits: nothing to release or
    // duplicate. The value is read as it was just written, field by field: a
    // wider read would wait for the narrow writes to land.
    const VARTYPE vt = value.GetType();
    if (CValue::IsPlainType(vt) && vt != VT_DECIMAL && CValue::IsPlainType(pResult->vt)) {
        pResult->vt = vt;
        pResult->wReserved1 = 0;
        pResult->wReserved2 = 0;
        pResult->wReserved3 = 0;
        pResult->llVal = value.GetVariant().llVal;
        return FERR_NONE;
    }
    VARIANT view = value.GetVariant();  // some SDKs take VariantCopy's source as non-const
    return SUCCEEDED(VariantCopy(pResult, &view)) ? FERR_NONE : FERR_BAD_VALUE;
}

// Hands a double to the client, releasing what *pResult held.
std::int32_t DoubleToClient(double dValue, VARIANT* pResult)
{
    if (!pResult)
        return FERR_BAD_VALUE;
    if (!CValue::IsPlainType(pResult->vt) && FAILED(VariantClear(pResult)))
        return FERR_BAD_VALUE;
    pResult->vt = VT_R8;
    pResult->wReserved1 = 0;
    pResult->wReserved2 = 0;
    pResult->wReserved3 = 0;
    pResult->dblVal = dValue;
    return FERR_NONE;
}

// The catalogue entry that the queries report on: either user name set, and
// none for an id found only among the comparison words.
const CBuiltinEntry* QueryEntry(std::int32_t nId)
{
    return g_catalogue.LookUpId(nId, NAMESET_USER).pEntry;
}

// The most tokens whose room an engine keeps between compiles.
constexpr std::size_t ENGINE_KEPT_TOKENS = 256;

// A generation no engine has had: a handle from one engine, or from an
// earlier tree, never matches.
std::uint64_t NewGeneration()
{
    static std::atomic<std::uint64_t> s_nLast{0};
    return s_nLast.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

CFormulaEngine::CFormulaEngine() : m_nGeneration(NewGeneration()) { CObjectCount::Lock(); }

CFormulaEngine::~CFormulaEngine()
{
    ClearFormula();
    CObjectCount::Unlock();
}

std::int32_t CFormulaEngine::Compile(const CString& strText)
{
    const std::int32_t nStatus = CompileStatement(strText);
    // The tokens' room is kept for the next compile, unless a long statement
    // made it more than an ordinary one needs.
    if (m_tokenRoom.capacity() > ENGINE_KEPT_TOKENS)
        std::vector<CToken>().swap(m_tokenRoom);
    return nStatus;
}

std::int32_t CFormulaEngine::CompileStatement(const CString& strText)
{
    std::int32_t nStatus = FERR_NONE;
    try {
        SetFormula(CCompiler(m_variables, m_nNameSet, m_tokenRoom).Compile(strText));
        m_strText = strText;
        return Recorded(FERR_NONE);
    } catch (const CFormulaError& error) {
        ClearFormula();
        return Recorded(error, strText);
    } catch (const CStackUnderflow&) {
        nStatus = FERR_SYNTAX;
    } catch (const std::bad_alloc&) {
        nStatus = FERR_OUT_OF_MEMORY;
    }
    ClearFormula();
    return Recorded(nStatus);
}

CValue CFormulaEngine::GetMissingVariable()
{
    CValue result;
    result.SetBool(true);
    if (!m_pFormula)
        return result;
    CString strName;
    try {
        strName = FindUnsetVariable();
    } catch (const CFormulaError&) {
        // A condition that cannot be evaluated selects no branch, so nothing
        // more can be asked for; Calculate reports the error itself.
        return result;
    } catch (const std::bad_alloc&) {
        return result;
    }
    if (strName.empty())
        return result;
    // The name was found in the expression, so it occurs on both sides
    // exactly when it is the target's.
    if (SameText(TargetOf(m_pFormula), strName)) {
        result.SetBool(false);
        return result;
    }
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = AllocBstr(strName);
    if (!name.bstrVal)
        return result;
    result.Attach(name);
    return result;
}

CString CFormulaEngine::FindUnsetVariable()
{
    const CExprNode* pExpression = RootOf(m_pFormula).GetRight();
    if (!pExpression)
        return CString();
    if (m_eMissingSearch == SEARCH_UNKNOWN)
        ListOccurrences(pExpression);
    if (m_eMissingSearch == SEARCH_FROM_ROOT)
        return pExpression->FindUnsetVariable(m_nAngleMode);
    if (m_eMissingSearch == SEARCH_WALKING)
        return ContinueWalk();
    // Skips what the search from the root would skip: occurrences bound to
    // no entry and entries that have a value.
    while (m_eMissingSearch == SEARCH_RESUMING && m_nNextUnset < m_occurrences.size()) {
        const OCCURRENCE& occurrence = m_occurrences[m_nNextUnset];
        CVariableEntry* pEntry = occurrence.pNode ? occurrence.pNode->GetVariable() : occurrence.pEntry;
        if (pEntry && !pEntry->m_bHasValue) {
            m_pLastMissing = pEntry;
            return CString(occurrence.pNode ? occurrence.pNode->GetName() : pEntry->GetName());
        }
        ++m_nNextUnset;
    }
    m_eMissingSearch = SEARCH_DONE;
    m_occurrences.clear();
    m_occurrences.shrink_to_fit();
    m_nNextUnset = 0;
    return CString();
}

void CFormulaEngine::ListOccurrences(const CExprNode* pExpression)
{
    m_occurrences.clear();
    m_nNextUnset = 0;
    m_eMissingSearch = SEARCH_FROM_ROOT;
    try {
        // Depth first, children in their order, as the search from the root
        // visits them; the stack holds the nodes still to visit, the next on
        // top, and for a range the cell to go on from. A range's plain cells
        // are listed by their entries, without making nodes.
        struct PENDING {
            const CExprNode* pNode;
            std::size_t nCell;
        };
        std::vector<PENDING> pending{PENDING{pExpression, 0}};
        std::vector<const CExprNode*> children;
        while (!pending.empty()) {
            const PENDING item = pending.back();
            const CExprNode* pNode = item.pNode;
            pending.pop_back();
            switch (pNode->GetKind()) {
            case NODE_VARIABLE:
                m_occurrences.push_back(OCCURRENCE{static_cast<const CVariableNode*>(pNode), nullptr});
                break;
            case NODE_RANGE: {
                const auto* pRange = static_cast<const CRangeNode*>(pNode);
                for (std::size_t i = item.nCell; i < pRange->GetCellCount(); ++i) {
                    if (CVariableEntry* pEntry = pRange->GetPlainCell(i)) {
                        m_occurrences.push_back(OCCURRENCE{nullptr, pEntry});
                    } else if (const CExprNode* pCell = pRange->GetCellNode(i)) {
                        pending.push_back(PENDING{pRange, i + 1});
                        pending.push_back(PENDING{pCell, 0});
                        break;
                    }
                }
                break;
            }
            case NODE_BUILTIN:
            case NODE_CONSTANT:
                children.clear();
                pNode->ForEachChild([&](const CExprNode& child) { children.push_back(&child); });
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    pending.push_back(PENDING{*it, 0});
                break;
            case NODE_CONDITIONAL:
                m_occurrences.clear();
                m_occurrences.shrink_to_fit();
                m_walk.assign(1, WALK_FRAME{pExpression, 0});
                m_eMissingSearch = SEARCH_WALKING;
                return;
            default:
                m_occurrences.clear();
                m_occurrences.shrink_to_fit();
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        m_occurrences.clear();
        m_occurrences.shrink_to_fit();
        return;
    }
    m_eMissingSearch = SEARCH_RESUMING;
}

// The search from the root (CExprNode::FindUnsetVariable) with its stack in
// m_walk, so that it can stop at an unset variable and go on from there: a
// variable's frame stays on top until the variable is set, and a
// conditional's frame searches its condition, then gives way to the branch
// the condition selects.
CString CFormulaEngine::ContinueWalk()
{
    try {
        while (!m_walk.empty()) {
            WALK_FRAME& frame = m_walk.back();
            const CExprNode* pNode = frame.pNode;
            const CExprNode* pChild = nullptr;
            switch (pNode->GetKind()) {
            case NODE_VARIABLE: {
                const auto* pVariable = static_cast<const CVariableNode*>(pNode);
                CVariableEntry* pEntry = pVariable->GetVariable();
                if (pEntry && !pEntry->m_bHasValue) {
                    m_pLastMissing = pEntry;
                    return CString(pVariable->GetName());
                }
                break;
            }
            case NODE_BUILTIN: {
                const auto* pBuiltin = static_cast<const CBuiltinNode*>(pNode);
                while (!pChild && frame.nNext < 2)
                    pChild = frame.nNext++ == 0 ? pBuiltin->GetLeft() : pBuiltin->GetRight();
                break;
            }
            case NODE_RANGE: {
                // A plain cell is searched where it is, as its variable
                // node's frame would be: it holds the frame's place until set.
                const auto* pRange = static_cast<const CRangeNode*>(pNode);
                while (!pChild && frame.nNext < pRange->GetCellCount()) {
                    if (CVariableEntry* pEntry = pRange->GetPlainCell(frame.nNext)) {
                        if (!pEntry->m_bHasValue) {
                            m_pLastMissing = pEntry;
                            return CString(pEntry->GetName());
                        }
                        ++frame.nNext;
                        continue;
                    }
                    pChild = pRange->GetCellNode(frame.nNext++);
                }
                break;
            }
            case NODE_CONDITIONAL: {
                const auto* pConditional = static_cast<const CConditionalNode*>(pNode);
                if (!pConditional->GetCondition() || !pConditional->GetThen() || !pConditional->GetElse())
                    break;
                if (frame.nNext++ == 0) {
                    pChild = pConditional->GetCondition();
                    break;
                }
                // The condition is searched: the selected branch takes the
                // conditional's place.
                frame = WALK_FRAME{pConditional->IsConditionTrue(m_nAngleMode) ? pConditional->GetThen()
                                                                               : pConditional->GetElse(),
                                   0};
                continue;
            }
            default:
                break;
            }
            if (pChild)
                m_walk.push_back(WALK_FRAME{pChild, 0});
            else
                m_walk.pop_back();
        }
    } catch (...) {
        // A condition that cannot be evaluated fails the search from the root
        // as well, every time, until a value changes.
        RestartWalk();
        throw;
    }
    return CString();
}

void CFormulaEngine::RestartWalk()
{
    if (m_eMissingSearch != SEARCH_WALKING)
        return;
    m_walk.clear();
    const CExprNode* pExpression = m_pFormula ? RootOf(m_pFormula).GetRight() : nullptr;
    if (pExpression)
        m_walk.push_back(WALK_FRAME{pExpression, 0});
}

BOOL CFormulaEngine::AssignNarrowed(std::string_view strName, const VARIANT& value)
{
    return AssignVariable(strName, value);
}

BOOL CFormulaEngine::AssignFound(std::string_view strName, const VARIANT& value)
{
    // A number is what clients give almost always: found, copied, done, with
    // nothing that can fail but the lookup.
    if (value.vt == VT_R8 || value.vt == VT_I4 || value.vt == VT_I2) {
        CVariableEntry* pEntry = nullptr;
        if (m_pLastMissing && SameText(m_pLastMissing->GetName(), strName))
            pEntry = m_pLastMissing;
        else
            pEntry = m_variables.Find(strName);
        if (!pEntry) {
            RecordedAs(FERR_INVALID, [&] { return UnknownVariable(CString(strName)); });
            return FALSE;
        }
        return AssignNumber(*pEntry, value);
    }
    CEngineError failure;
    BOOL bDone = FALSE;
    try {
        bDone = AssignValue(CString(strName), value, failure);
    } catch (const std::bad_alloc&) {
        failure = CEngineError();
    }
    if (bDone)
        ClearLastError();
    else if (failure.IsError())
        SetLastError(std::move(failure));
    else
        Recorded(FERR_INVALID);
    return bDone;
}

CEngineError CFormulaEngine::UnknownVariable(const CString& strName)
{
    return CEngineError(FERR_INVALID, "unknown variable '" + strName + "': the formula has no variable of that name",
                        {}, 0, strName);
}

// Any value but a number: a text is a formula spliced in for the variable.
// The failures name the variable; a formula that does not compile is
// described as its own compile would describe it, with the position in that
// formula's text.
BOOL CFormulaEngine::AssignValue(const CString& strName, const VARIANT& value, CEngineError& failure)
{
    auto fail = [&](std::int32_t nStatus, CString strMessage) {
        failure = CEngineError(nStatus, std::move(strMessage), {}, 0, strName);
        return FALSE;
    };
    auto unknown = [&] {
        failure = UnknownVariable(strName);
        return FALSE;
    };
    try {
        if (value.vt != VT_BSTR)
            return fail(FERR_INVALID, "a value of variant type " + CString(std::to_string(value.vt)) +
                                          " cannot be given to '" + strName +
                                          "': give a number (VT_I2, VT_I4, VT_R8) or a formula text (VT_BSTR)");
        // A formula is spliced into the held one, so it needs one; and the
        // target must stay a variable, so it cannot be given a formula.
        if (!m_pFormula)
            return fail(FERR_NO_FORMULA, "a formula can be given to '" + strName + "' only while a formula is held");
        if (SameText(TargetOf(m_pFormula), strName))
            return fail(FERR_INVALID, "the target '" + strName + "' cannot be given a formula");
        CFormulaEngine scratch;
        const CString strFormula = BstrToText(value.bstrVal);
        if (scratch.Compile(strFormula) != FERR_NONE) {
            failure = scratch.GetLastError();
            failure.m_strMessage = "in the formula given to '" + strName + "': " + failure.m_strMessage;
            return FALSE;
        }
        const CExprNode* pReplacement = RootOf(scratch.m_pFormula).GetRight();
        if (!SubstitutionFits(m_pFormula.get(), strName, pReplacement))
            return fail(FERR_OUT_OF_MEMORY, "the formula given to '" + strName + "' would make the formula exceed " +
                                                "the limits of " + CString(std::to_string(LIMIT_TREE_NODES)) +
                                                " nodes and " + CString(std::to_string(LIMIT_TREE_DEPTH)) +
                                                " levels");
        MergeVariables(scratch);
        EditFormula()->Substitute(strName, pReplacement);
        // A formula replaces the variable's occurrences but is no value: an
        // occurrence that comes back (through this formula, one given later,
        // or a later Compile) is asked for again, so nothing ever reads a
        // variable that was never given a number.
        return m_variables.Find(strName) ? TRUE : unknown();
    } catch (const std::bad_alloc&) {
        failure = CEngineError();
        return FALSE;
    }
}

CFormulaEngine::CVariableHandle CFormulaEngine::GetVariableHandle(const CString& strName) const
{
    CVariableEntry* const pEntry = m_variables.Find(strName);
    return pEntry ? CVariableHandle(pEntry, m_nGeneration) : CVariableHandle();
}

void CFormulaEngine::RecordError(std::int32_t nStatus)
{
    RecordedAs(nStatus, [nStatus] { return CEngineError(nStatus, CEngineError::StatusMessage(nStatus)); });
}

std::int32_t CFormulaEngine::Recorded(const CFormulaError& error, std::string_view strText)
{
    const FORMULA_ERROR_DETAIL* pDetail = error.GetDetail();
    if (!pDetail)
        return Recorded(error.m_nCode);
    return RecordedAs(error.m_nCode, [&] {
        return CEngineError(error.m_nCode, pDetail->strMessage, strText, pDetail->nOffset, pDetail->strToken);
    });
}

std::int32_t CFormulaEngine::RecordedCalculation(const CFormulaError& error)
{
    const CExprNode* pExpression = m_pFormula ? RootOf(m_pFormula).GetRight() : nullptr;
    // Only the program raises without detail, and a formula with a program
    // draws no random numbers, so evaluating it again changes nothing.
    const CFormulaError* pDescribed = &error;
    std::optional<CFormulaError> again;
    if (!error.GetDetail() && pExpression && !m_program.IsEmpty()) {
        try {
            pExpression->Evaluate(m_nAngleMode);
        } catch (const CFormulaError& thrown) {
            if (thrown.m_nCode == error.m_nCode)
                pDescribed = &again.emplace(thrown);
        } catch (const std::bad_alloc&) {
        }
    }
    const std::int32_t nStatus = Recorded(*pDescribed, m_strText);
    // A variable without a value reads as empty, which is often what failed
    // (a divisor never given): the message says so.
    try {
        const CString strUnset = pExpression ? pExpression->FindUnsetVariable(m_nAngleMode) : CString();
        if (!strUnset.empty() && m_lastError.IsError())
            m_lastError.m_strMessage += "; the variable '" + strUnset + "' has no value";
    } catch (const CFormulaError&) {
        // A condition that cannot be evaluated: nothing more to say.
    } catch (const std::bad_alloc&) {
    }
    return nStatus;
}

void CFormulaEngine::ClearFormula()
{
    SetFormula(nullptr);  // forgets m_pLastMissing before its entry goes
    m_variables.RemoveAll();
}

CExprNode* CFormulaEngine::EditFormula()
{
    m_nGeneration = NewGeneration();
    m_bChecked = false;
    m_program.Clear();
    m_eMissingSearch = SEARCH_UNKNOWN;
    m_walk.clear();
    m_occurrences.clear();
    m_occurrences.shrink_to_fit();
    m_nNextUnset = 0;
    m_pLastMissing = nullptr;
    m_pLastAssigned = nullptr;
    return m_pFormula.get();
}

void CFormulaEngine::SetFormula(std::unique_ptr<CExprNode> pFormula)
{
    EditFormula();
    m_pFormula = std::move(pFormula);
}

BOOL CFormulaEngine::SetAngleMode(std::int16_t nMode)
{
    if (nMode < ANGLE_DEGREES || nMode > ANGLE_GRADS)
        return FALSE;
    if (m_nAngleMode != nMode)
        RestartWalk();
    m_nAngleMode = nMode;
    return TRUE;
}

std::int32_t CFormulaEngine::CallBuiltin(const VARIANT& operand1, const VARIANT& operand2, std::int16_t nId,
                                         VARIANT* pResult)
{
    auto idText = [nId] { return CString(std::to_string(nId)); };
    try {
        const BUILTIN_LOOKUP lookup = g_catalogue.LookUpId(nId, m_nNameSet);
        if (lookup.nOutcome == LOOKUP_OTHER_SETS)
            return RecordedAs(FERR_NOT_AVAILABLE, [&] {
                return CEngineError(FERR_NOT_AVAILABLE, "builtin id " + idText() + " is not in name set " +
                                                            CString(std::to_string(m_nNameSet)));
            });
        const CBuiltinEntry* pEntry = lookup.pEntry;
        if (!pEntry)
            return RecordedAs(FERR_INVALID, [&] { return CEngineError(FERR_INVALID, "unknown builtin id " + idText()); });
        // Work on copies: the evaluation converts its operands in place. An
        // operand that cannot be copied (a nest of arrays too deep) is a value
        // the engine cannot use.
        CValue first;
        CValue second;
        if (FAILED(first.CopyFrom(operand1)) || FAILED(second.CopyFrom(operand2)))
            return RecordedAs(FERR_BAD_VALUE,
                              [] { return CEngineError(FERR_BAD_VALUE, "an operand cannot be copied"); });
        try {
            return Recorded(CopyToClient(pEntry->Apply(first, second, m_nAngleMode), pResult));
        } catch (const CFormulaError& error) {
            return RecordedAs(error.m_nCode, [&] {
                CString strMessage = CBuiltinEntry::FailureText(nId, error.m_nCode);
                strMessage += " in builtin '" + pEntry->m_strName + "' (id " + idText() + ")";
                return CEngineError(error.m_nCode, std::move(strMessage), {}, 0, pEntry->m_strName);
            });
        }
    } catch (const std::bad_alloc&) {
        return Recorded(FERR_OUT_OF_MEMORY);
    }
}

BOOL CFormulaEngine::SetBuiltinNameSet(std::int32_t nNameSet)
{
    if (m_pFormula)
        return FALSE;
    if (nNameSet != NAMESET_FIRST && nNameSet != NAMESET_SECOND)
        return FALSE;
    m_nNameSet = nNameSet;
    return TRUE;
}

std::int32_t CFormulaEngine::GetBuiltinId(const CString& strName)
{
    const CBuiltinEntry* pEntry = g_catalogue.LookUpName(strName, NAMESET_USER).pEntry;
    return pEntry ? pEntry->m_nId : 0;
}

// The statement refers to itself when its expression reads the target (the
// root's left operand, which stays a variable): the program's build looks for
// it on its way, and only a tree that has no program is walked for it apart.
bool CFormulaEngine::Check()
{
    if (!m_bChecked) {
        const std::string_view strTarget = TargetOf(m_pFormula);
        const CDoubleProgram::EBuildOutcome eOutcome =
            m_program.BuildExcluding(RootOf(m_pFormula).GetRight(), strTarget, m_eFusion);
        if (eOutcome == CDoubleProgram::BUILD_READS_NAME ||
            (eOutcome == CDoubleProgram::BUILD_IMPOSSIBLE && m_pFormula->FindReference(strTarget) == REF_BOTH))
            return false;
        m_bChecked = true;
    }
    return true;
}

const CDoubleProgram* CFormulaEngine::GetCheckedProgram()
{
    return m_pFormula && Check() ? &m_program : nullptr;
}

std::int32_t CFormulaEngine::CalculateChecking(VARIANT* pResult)
{
    if (!m_pFormula)
        return Recorded(FERR_NO_FORMULA);
    try {
        if (!Check()) {
            const CString strTarget(TargetOf(m_pFormula));
            return RecordedAs(FERR_SELF_REFERENCE, [&] {
                return CEngineError(FERR_SELF_REFERENCE,
                                    "the formula uses its own target '" + strTarget + "' in its expression", {}, 0,
                                    strTarget);
            });
        }
        double dValue = 0.0;
        if (m_program.Run(m_nAngleMode, dValue))
            return Recorded(DoubleToClient(dValue, pResult));
    } catch (const CFormulaError& error) {
        return RecordedCalculation(error);
    } catch (const std::bad_alloc&) {
        return Recorded(FERR_OUT_OF_MEMORY);
    }
    return EvaluateTree(pResult);
}

std::int32_t CFormulaEngine::EvaluateTree(VARIANT* pResult)
{
    try {
        const CExprNode* pExpression = RootOf(m_pFormula).GetRight();
        return Recorded(CopyToClient(pExpression ? pExpression->Evaluate(m_nAngleMode) : CValue(), pResult));
    } catch (const CFormulaError& error) {
        return RecordedCalculation(error);
    } catch (const std::bad_alloc&) {
        return Recorded(FERR_OUT_OF_MEMORY);
    }
}

CString CFormulaEngine::GetBuiltinNameById(std::int32_t nId)
{
    // The prefix minus shares its word with subtraction; a word for id 6
    // would look up as id 2.
    const CBuiltinEntry* pEntry = nId == BUILTIN_NEGATE ? nullptr : QueryEntry(nId);
    return pEntry ? pEntry->m_strName : CString();
}

std::int32_t CFormulaEngine::GetSyntaxClass(std::int32_t nId)
{
    const CBuiltinEntry* pEntry = QueryEntry(nId);
    return pEntry ? pEntry->m_nSyntaxClass : 0;
}

BOOL CFormulaEngine::GetBuiltinInvertible(std::int32_t nId)
{
    const CBuiltinEntry* pEntry = QueryEntry(nId);
    return pEntry ? pEntry->m_bInvertible : FALSE;
}

CString CFormulaEngine::SolveFor(const CString& strName, std::int32_t* pStatus)
{
    CString strText;
    std::int32_t nStatus = FERR_NONE;
    if (m_pFormula && m_variables.Find(strName)) {
        try {
            strText = CSolver(RootOf(m_pFormula), m_nNameSet).Solve(strName);
            nStatus = Recorded(FERR_NONE);
        } catch (const CFormulaError& error) {
            nStatus = Recorded(error, {});
        } catch (const std::bad_alloc&) {
            nStatus = Recorded(FERR_OUT_OF_MEMORY);
        }
    } else {
        Recorded(FERR_NONE);
    }
    if (pStatus)
        *pStatus = nStatus;
    return strText;
}

void CFormulaEngine::MergeVariables(CFormulaEngine& source)
{
    // Source's entries whose names this engine has already: source's tree is
    // re-pointed at this engine's entries in one walk at the end, and the
    // dropped entries live until then so that no other can take their address.
    m_nGeneration = NewGeneration();
    CVariableRebinder::CMoves moves;
    std::vector<std::unique_ptr<CVariableEntry>> dropped;
    // A range's cell comes out of source's table as a copy (its block stays
    // in source until source's table is emptied): source's tree is pointed at
    // the copy, or at the entry of that name here.
    while (source.m_variables.GetCount() > 0) {
        const CVariableEntry* const pWas = source.m_variables.GetAt(0);
        std::unique_ptr<CVariableEntry> pEntry = source.m_variables.DetachFirst();
        if (!pEntry)
            continue;
        if (CVariableEntry* pExisting = m_variables.Find(pEntry->GetName())) {
            moves.emplace(pWas, pExisting);
            dropped.push_back(std::move(pEntry));
        } else {
            if (pEntry.get() != pWas)
                moves.emplace(pWas, pEntry.get());
            m_variables.Add(std::move(pEntry));
        }
    }
    // Source's program read entries that are dropped now or moved here.
    CExprNode* pSourceFormula = source.EditFormula();
    if (!moves.empty() && pSourceFormula)
        CVariableRebinder::Rebind(pSourceFormula, moves);
}

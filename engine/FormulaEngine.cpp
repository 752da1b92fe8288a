// The engine's methods are the boundary where errors become results. Below
// them every failure travels as a thrown CFormulaError; each method catches it
// and answers with a status, an empty text, FALSE or 0, so that nothing is
// ever thrown at a client. Running out of memory (std::bad_alloc) is caught at
// the same place and answered as FERR_OUT_OF_MEMORY or the method's neutral
// result.
#include "engine/FormulaEngine.h"

#include <atomic>
#include <new>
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

const CString& TargetOf(const std::unique_ptr<CExprNode>& pFormula)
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

// Runs the body of a method that answers with a status: an error becomes its
// code, exhausted memory FERR_OUT_OF_MEMORY.
template <class TBody>
std::int32_t StatusOf(TBody&& body)
{
    try {
        return body();
    } catch (const CFormulaError& error) {
        return error.m_nCode;
    } catch (const std::bad_alloc&) {
        return FERR_OUT_OF_MEMORY;
    }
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
    try {
        return g_catalogue.FindById(nId, NAMESET_USER);
    } catch (const CFormulaError&) {
        return nullptr;
    }
}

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
    std::int32_t nStatus = FERR_NONE;
    try {
        SetFormula(CCompiler(m_variables, m_nNameSet).Compile(strText));
        return Recorded(FERR_NONE);
    } catch (const CFormulaError& error) {
        nStatus = error.m_nCode;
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
        const CVariableNode* pNode = m_occurrences[m_nNextUnset];
        const CVariableEntry* pEntry = pNode->GetVariable();
        if (pEntry && !pEntry->m_bHasValue) {
            m_pLastMissing = pNode->GetVariable();
            return pNode->GetName();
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
        // visits them; the stack holds the nodes still to visit, the next on top.
        std::vector<const CExprNode*> pending{pExpression};
        std::vector<const CExprNode*> children;
        while (!pending.empty()) {
            const CExprNode* pNode = pending.back();
            pending.pop_back();
            switch (pNode->GetKind()) {
            case NODE_VARIABLE:
                m_occurrences.push_back(static_cast<const CVariableNode*>(pNode));
                break;
            case NODE_BUILTIN:
            case NODE_CONSTANT:
            case NODE_RANGE:
                children.clear();
                pNode->ForEachChild([&](const CExprNode& child) { children.push_back(&child); });
                pending.insert(pending.end(), children.rbegin(), children.rend());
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
                    return pVariable->GetName();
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
                const auto* pRange = static_cast<const CRangeNode*>(pNode);
                while (!pChild && frame.nNext < pRange->GetCellCount())
                    pChild = pRange->GetCell(frame.nNext++);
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

BOOL CFormulaEngine::AssignVariable(const CString& strName, const VARIANT& value)
{
    // A number is what clients give almost always: found, copied, done, with
    // nothing that can fail but the lookup.
    if (value.vt == VT_R8 || value.vt == VT_I4 || value.vt == VT_I2) {
        CVariableEntry* pEntry = nullptr;
        if (m_pLastAssigned && SameText(m_pLastAssigned->m_strName, strName))
            pEntry = m_pLastAssigned;
        else if (m_pLastMissing && SameText(m_pLastMissing->m_strName, strName))
            pEntry = m_pLastMissing;
        else
            pEntry = m_variables.Find(strName);
        if (!pEntry) {
            Recorded(FERR_INVALID);
            return FALSE;
        }
        m_pLastAssigned = pEntry;
        if (pEntry->m_bHasValue && m_eMissingSearch == SEARCH_WALKING)
            RestartWalk();
        pEntry->m_value = CValue(value);  // a number owns nothing: its bits are the copy
        pEntry->m_bHasValue = 1;
        ClearLastError();
        return TRUE;
    }
    const BOOL bDone = AssignValue(strName, value);
    Recorded(bDone ? FERR_NONE : FERR_INVALID);
    return bDone;
}

// Any value but a number: a text is a formula spliced in for the variable.
BOOL CFormulaEngine::AssignValue(const CString& strName, const VARIANT& value)
{
    if (value.vt != VT_BSTR)
        return FALSE;
    try {
        // A formula is spliced into the held one, so it needs one; and the
        // target must stay a variable, so it cannot be given a formula.
        if (!m_pFormula || SameText(TargetOf(m_pFormula), strName))
            return FALSE;
        CFormulaEngine scratch;
        if (scratch.Compile(BstrToText(value.bstrVal)) != FERR_NONE)
            return FALSE;
        const CExprNode* pReplacement = RootOf(scratch.m_pFormula).GetRight();
        if (!SubstitutionFits(m_pFormula.get(), strName, pReplacement))
            return FALSE;
        MergeVariables(scratch);
        EditFormula()->Substitute(strName, pReplacement);
        // A formula replaces the variable's occurrences but is no value: an
        // occurrence that comes back (through this formula, one given later,
        // or a later Compile) is asked for again, so nothing ever reads a
        // variable that was never given a number.
        return m_variables.Find(strName) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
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
    SetLastError(CEngineError(nStatus, CEngineError::StatusMessage(nStatus)));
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
    return Recorded(StatusOf([&] {
        const CBuiltinEntry* pEntry = g_catalogue.FindById(nId, m_nNameSet);
        if (!pEntry)
            return FERR_INVALID;
        // Work on copies: the evaluation converts its operands in place. An
        // operand that cannot be copied (a nest of arrays too deep) is a value
        // the engine cannot use.
        CValue first;
        CValue second;
        if (FAILED(first.CopyFrom(operand1)) || FAILED(second.CopyFrom(operand2)))
            return FERR_BAD_VALUE;
        return CopyToClient(pEntry->Apply(first, second, m_nAngleMode), pResult);
    }));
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
    try {
        const CBuiltinEntry* pEntry = g_catalogue.FindByName(strName, NAMESET_USER);
        return pEntry ? pEntry->m_nId : 0;
    } catch (const CFormulaError&) {
        return 0;
    }
}

std::int32_t CFormulaEngine::Calculate(VARIANT* pResult)
{
    if (!m_pFormula)
        return Recorded(FERR_NO_FORMULA);
    return Recorded(StatusOf([&] {
        const CExprNode* pExpression = RootOf(m_pFormula).GetRight();
        if (!m_bChecked) {
            if (m_pFormula->FindReference(TargetOf(m_pFormula)) == REF_BOTH)
                return FERR_SELF_REFERENCE;
            m_program.Build(pExpression);
            m_bChecked = true;
        }
        double dValue = 0.0;
        if (m_program.Run(m_nAngleMode, dValue))
            return DoubleToClient(dValue, pResult);
        return CopyToClient(pExpression ? pExpression->Evaluate(m_nAngleMode) : CValue(), pResult);
    }));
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
        nStatus = StatusOf([&] {
            strText = CSolver(RootOf(m_pFormula), m_nNameSet).Solve(strName);
            return FERR_NONE;
        });
    }
    if (pStatus)
        *pStatus = Recorded(nStatus);
    else
        Recorded(nStatus);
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
    while (source.m_variables.GetCount() > 0) {
        std::unique_ptr<CVariableEntry> pEntry = source.m_variables.DetachFirst();
        if (!pEntry)
            continue;
        if (CVariableEntry* pExisting = m_variables.Find(pEntry->m_strName)) {
            moves.emplace(pEntry.get(), pExisting);
            dropped.push_back(std::move(pEntry));
        } else {
            m_variables.Add(std::move(pEntry));
        }
    }
    // Source's program read entries that are dropped now or moved here.
    CExprNode* pSourceFormula = source.EditFormula();
    if (!moves.empty() && pSourceFormula)
        CVariableRebinder::Rebind(pSourceFormula, moves);
}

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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "compiler/Compiler.h"
#include "compiler/CompileLimits.h"
#include "compiler/TokenClassifier.h"
#include "compiler/Tokenizer.h"
#include "engine/ObjectCount.h"
#include "engine/Solver.h"
#include "platform/AsciiCase.h"
#include "platform/AutoVariant.h"
#include "platform/Utf16.h"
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

CFormulaEngine::CFormulaEngine() : m_nGeneration(NewGeneration())
{
    m_prepared.Reset(m_nGeneration);
    CObjectCount::Lock();
}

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
    const UNSET_VARIABLE unset = NextUnset();
    if (!unset.pEntry)
        return result;
    if (IsTarget(unset.strName)) {
        result.SetBool(false);
        return result;
    }
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = AllocBstr(unset.strName);
    if (!name.bstrVal)
        return result;
    result.Attach(name);
    return result;
}

UNSET_VARIABLE CFormulaEngine::NextUnset()
{
    FORMULA_ASSERT(m_pFormula != nullptr);
    FORMULA_ASSERT(m_prepared.GetGeneration() == m_nGeneration);
    try {
        return m_prepared.NextUnset(RootOf(m_pFormula).GetRight(), m_nAngleMode);
    } catch (const CFormulaError&) {
        // A condition that cannot be evaluated selects no branch, so nothing
        // more can be asked for; Calculate reports the error itself.
    } catch (const std::bad_alloc&) {
    }
    return UNSET_VARIABLE{};
}

// A name found in the expression occurs on both sides exactly when it is the
// target's.
bool CFormulaEngine::IsTarget(std::string_view strName) const
{
    return m_pFormula && SameText(TargetOf(m_pFormula), strName);
}

std::int32_t CFormulaEngine::RecordedUnset(std::string_view strName, CString& strUnset)
{
    return RecordedAs(FERR_INVALID, [&] {
        strUnset = CString(strName);
        return CEngineError(FERR_INVALID, "the variable " + QuotedText(strName) + " has no value", m_strText,
                            FindNameOffset(strName), strUnset);
    });
}

BOOL CFormulaEngine::AssignFound(std::string_view strName, const VARIANT& value)
{
    // A number is what clients give almost always: found, copied, done, with
    // nothing that can fail but the lookup.
    if (IsNumber(value)) {
        CVariableEntry* const pEntry = m_variables.Find(strName);
        if (!pEntry) {
            RecordedAs(FERR_INVALID, [&] { return UnknownVariable(CString(strName)); });
            return FALSE;
        }
        m_prepared.SetLastNamed(pEntry);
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
    // A compile refuses such names, so they can only be a caller's mistake.
    const char* szWhy = HasControlCharacter(strName) ? ": a name holds no control character"
                                                     : ": the formula has no variable of that name";
    return CEngineError(FERR_INVALID, "unknown variable " + QuotedText(strName) + szWhy, {}, 0, strName);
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
                                          " cannot be given to " + QuotedText(strName) +
                                          ": give a number (VT_I2, VT_I4, VT_R8) or a formula text (VT_BSTR)");
        // A formula is spliced into the held one, so it needs one; and the
        // target must stay a variable, so it cannot be given a formula.
        if (!m_pFormula)
            return fail(FERR_NO_FORMULA,
                        "a formula can be given to " + QuotedText(strName) + " only while a formula is held");
        if (SameText(TargetOf(m_pFormula), strName))
            return fail(FERR_INVALID, "the target " + QuotedText(strName) + " cannot be given a formula");
        CFormulaEngine scratch;
        const CString strFormula = BstrToText(value.bstrVal);
        if (scratch.Compile(strFormula) != FERR_NONE) {
            failure = scratch.GetLastError();
            failure.m_strMessage = "in the formula given to " + QuotedText(strName) + ": " + failure.m_strMessage;
            return FALSE;
        }
        const CExprNode* pReplacement = RootOf(scratch.m_pFormula).GetRight();
        if (!SubstitutionFits(m_pFormula.get(), strName, pReplacement))
            return fail(FERR_OUT_OF_MEMORY, "the formula given to " + QuotedText(strName) +
                                                " would make the formula exceed the limits of " +
                                                CString(std::to_string(LIMIT_TREE_NODES)) +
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

CFormulaEngine::CVariableHandle CFormulaEngine::GetVariableHandle(std::string_view strName) const
{
    CVariableEntry* pEntry = m_prepared.GetLastNamed();
    if (pEntry == nullptr || !SameText(pEntry->GetName(), strName))
        pEntry = m_variables.Find(strName);
    return pEntry ? CVariableHandle(pEntry, m_nGeneration) : CVariableHandle();
}

BOOL CFormulaEngine::RefusedHandle()
{
    Recorded(FERR_INVALID);
    return FALSE;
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
    if (!error.GetDetail() && pExpression && !m_prepared.GetProgram().IsEmpty()) {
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
    SetFormula(nullptr);  // forgets the entry a name last led to before it goes
    m_variables.RemoveAll();
}

CExprNode* CFormulaEngine::EditFormula()
{
    m_nGeneration = NewGeneration();
    m_prepared.Reset(m_nGeneration);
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
        m_prepared.ValuesChanged();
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

std::int32_t CFormulaEngine::Prepare()
{
    if (!m_pFormula)
        return Recorded(FERR_NO_FORMULA);
    try {
        if (!m_prepared.Prepare(RootOf(m_pFormula), TargetOf(m_pFormula), m_eFusion)) {
            const CString strTarget(TargetOf(m_pFormula));
            return RecordedAs(FERR_SELF_REFERENCE, [&] {
                return CEngineError(FERR_SELF_REFERENCE,
                                    "the formula uses its own target '" + strTarget + "' in its expression", {}, 0,
                                    strTarget);
            });
        }
    } catch (const std::bad_alloc&) {
        return Recorded(FERR_OUT_OF_MEMORY);
    }
    return FERR_NONE;
}

std::int32_t CFormulaEngine::CalculateByTree(VARIANT* pResult)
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

namespace {

// Whether strName is a cell of the range strToken: a cell's name is the
// range's prefix and its row in decimal.
bool IsCellOf(std::string_view strToken, std::string_view strName)
{
    CString strPrefix;
    CString strNamePrefix;
    std::int32_t nFirst = 0;
    std::int32_t nLast = 0;
    if (strToken.find(':') == std::string_view::npos ||
        !CTokenClassifier::ParseRange(strToken, strPrefix, nFirst, nLast))
        return false;
    const std::int64_t nRow = CTokenClassifier::SplitTrailingNumber(strName, strNamePrefix);
    return nRow >= nFirst && nRow <= nLast && SameText(strPrefix, strNamePrefix) &&
           strName.size() == strNamePrefix.size() + std::to_string(nRow).size();
}

}  // namespace

std::size_t CFormulaEngine::FindNameOffset(std::string_view strName) const
{
    if (!m_pFormula || strName.empty())
        return 0;
    std::size_t nPosition = 0;
    try {
        for (;;) {
            const CToken token = CTokenizer::Next(m_strText, nPosition);
            if (token.m_nKind == LEX_END)
                return 0;
            if (token.m_nKind != LEX_DELIMITER &&
                (SameText(token.m_strText, strName) || IsCellOf(token.m_strText, strName)))
                return token.m_nOffset;
        }
    } catch (const CFormulaError&) {
        // The text compiled, so no quote is left open; a text that does not
        // read places nothing.
    }
    return 0;
}

void CFormulaEngine::MergeVariables(CFormulaEngine& source)
{
    // Source's entries whose names this engine has already: source's tree is
    // re-pointed at this engine's entries in one walk at the end, and the
    // dropped entries live until then so that no other can take their address.
    // The table changes: the handles given for it go stale.
    EditFormula();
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

namespace {

// The number a successful Calculate handed over, or FERR_BAD_VALUE for a
// result that is no number (a text, an array).
std::int32_t NumberOf(const VARIANT& result, double& dNumber)
{
    switch (result.vt) {
    case VT_R8:
        dNumber = result.dblVal;
        return FERR_NONE;
    case VT_I4:
        dNumber = result.lVal;
        return FERR_NONE;
    case VT_I2:
        dNumber = result.iVal;
        return FERR_NONE;
    default:
        return FERR_BAD_VALUE;
    }
}

// Whether the nRows doubles at pResults overlap those at pValues.
bool Overlap(const double* pResults, const double* pValues, std::size_t nRows)
{
    const auto address = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t nBytes = nRows * sizeof(double);
    return address(pValues) < address(pResults) + nBytes && address(pResults) < address(pValues) + nBytes;
}

}  // namespace

// The rows reach their variables through handles, with no name lookup: the
// rows change no tree or table, so the handles stay good. Where the formula
// has a double program and no column overlaps the results (a row would read
// what an earlier row wrote), the column program computes blocks of rows,
// and each row it marks is calculated again on its own by the double program,
// which gives its value and status exactly, without the description of an
// error that Calculate builds and a status does not show.
std::int32_t CFormulaEngine::EvaluateColumns(const COLUMN* pColumns, std::size_t nColumns, std::size_t nRows,
                                             double* pResults, std::int32_t* pStatuses, CString* pUnset)
{
    struct COLUMN_INPUT {
        CVariableHandle handle;
        const double* pValues;
    };
    std::vector<COLUMN_INPUT> inputs;
    std::vector<CColumnProgram::COLUMN> columns;
    try {
        if (!m_pFormula)
            return Recorded(FERR_NO_FORMULA);
        inputs.reserve(nColumns);
        columns.reserve(nColumns);
        for (std::size_t i = 0; i < nColumns; ++i) {
            const CString strName(pColumns[i].strName);
            const CVariableHandle handle = GetVariableHandle(strName);
            const auto refuse = [&](const char* pszBefore, const char* pszAfter) {
                return RecordedAs(FERR_INVALID, [&] {
                    return CEngineError(FERR_INVALID, pszBefore + QuotedText(strName) + pszAfter, {}, 0, strName);
                });
            };
            if (handle.IsEmpty())
                return refuse("the formula has no variable ", "");
            if (pColumns[i].pValues == nullptr)
                return refuse("the column of ", " has no values");
            inputs.push_back(COLUMN_INPUT{handle, pColumns[i].pValues});
            columns.push_back(CColumnProgram::COLUMN{handle.m_pEntry, pColumns[i].pValues});
        }
        if (pUnset != nullptr) {
            for (const CString& strName : ListVariables()) {
                const CVariableEntry* pEntry = m_variables.Find(strName);
                const bool bHasColumn = std::any_of(inputs.begin(), inputs.end(), [&](const COLUMN_INPUT& input) {
                    return input.handle.m_pEntry == pEntry;
                });
                if (pEntry != nullptr && !pEntry->m_bHasValue && !bHasColumn && !IsTarget(strName))
                    return RecordedUnset(strName, *pUnset);
            }
        }
    } catch (const std::bad_alloc&) {
        return Recorded(FERR_OUT_OF_MEMORY);
    }

    CAutoVariant result;
    // Row nRow: its values, then what the double program gives when it can
    // run (bProgram), else what Calculate gives.
    const auto calculate = [&](std::size_t nRow, bool bProgram) {
        double dNumber = std::numeric_limits<double>::quiet_NaN();
        std::int32_t nStatus = FERR_NONE;
        for (const COLUMN_INPUT& input : inputs)
            SetVariable(input.handle, input.pValues[nRow]);
        bool bDone = false;
        if (bProgram) {
            try {
                bDone = m_prepared.GetProgram().Run(m_nAngleMode, dNumber);
            } catch (const CFormulaError& error) {
                nStatus = error.m_nCode;
                bDone = true;
            } catch (const std::bad_alloc&) {
                nStatus = FERR_OUT_OF_MEMORY;
                bDone = true;
            }
        }
        if (!bDone) {
            nStatus = Calculate(result.Receive());
            if (nStatus == FERR_NONE)
                nStatus = NumberOf(result, dNumber);
        }
        pResults[nRow] = nStatus == FERR_NONE ? dNumber : std::numeric_limits<double>::quiet_NaN();
        if (pStatuses != nullptr)
            pStatuses[nRow] = nStatus;
    };

    CColumnProgram& program = m_prepared.GetColumnProgram();
    bool bBlocks = false;
    try {
        bBlocks = nRows > 0 && Prepare() == FERR_NONE && !m_prepared.GetProgram().IsEmpty() &&
                  std::none_of(inputs.begin(), inputs.end(),
                               [&](const COLUMN_INPUT& input) { return Overlap(pResults, input.pValues, nRows); }) &&
                  program.Build(m_prepared.GetProgram(), columns.data(), columns.size());
    } catch (const std::bad_alloc&) {
        // One row at a time needs no more memory, and reports its own lack.
    }
    if (!bBlocks) {
        for (std::size_t nRow = 0; nRow < nRows; ++nRow)
            calculate(nRow, false);
        return FERR_NONE;
    }
    std::vector<std::size_t> suspects;
    suspects.reserve(CColumnProgram::BLOCK_ROWS);
    for (std::size_t nFirst = 0; nFirst < nRows; nFirst += CColumnProgram::BLOCK_ROWS) {
        const std::size_t nCount = std::min(CColumnProgram::BLOCK_ROWS, nRows - nFirst);
        suspects.clear();
        program.RunBlock(m_nAngleMode, nFirst, nCount, pResults + nFirst, suspects);
        if (pStatuses != nullptr)
            std::fill(pStatuses + nFirst, pStatuses + nFirst + nCount, FERR_NONE);
        for (std::size_t nOffset : suspects)
            calculate(nFirst + nOffset, true);
    }
    for (const COLUMN_INPUT& input : inputs)
        SetVariable(input.handle, input.pValues[nRows - 1]);
    program.Clear();
    return FERR_NONE;
}

// Depth first with a stack of its own (a tree may be deeper than the
// machine's stack), children in their order: a variable node by its entry's
// spelling (its own without an entry), a plain cell by its entry's.
std::vector<CString> CFormulaEngine::ListVariables() const
{
    std::vector<CString> names;
    const CExprNode* pExpression = m_pFormula ? RootOf(m_pFormula).GetRight() : nullptr;
    if (!pExpression)
        return names;
    std::unordered_set<CString> seen;
    const auto add = [&](std::string_view strName) {
        if (seen.insert(FoldedText(strName)).second)
            names.emplace_back(strName);
    };
    struct FRAME {
        const CExprNode* pNode;
        std::size_t nNext;
    };
    std::vector<FRAME> stack{FRAME{pExpression, 0}};
    while (!stack.empty()) {
        FRAME& frame = stack.back();
        if (frame.pNode->GetKind() == NODE_VARIABLE) {
            const auto* pVariable = static_cast<const CVariableNode*>(frame.pNode);
            add(pVariable->GetVariable() ? pVariable->GetVariable()->GetName() : pVariable->GetName());
            stack.pop_back();
            continue;
        }
        if (frame.nNext == frame.pNode->GetChildCount()) {
            stack.pop_back();
            continue;
        }
        const EXPR_CHILD child = frame.pNode->GetChild(frame.nNext++);
        if (child.pCell)
            add(child.pCell->GetName());
        else if (child.pNode)
            stack.push_back(FRAME{child.pNode, 0});
    }
    return names;
}

// The formula engine: one compiled formula, its variables, a name set and an
// angle mode, driven through thirteen methods that never throw, and the
// operations the public library builds on them (handles, whole columns, the
// listing of variables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/Token.h"
#include "engine/EngineError.h"
#include "engine/PreparedFormula.h"
#include "platform/Assert.h"
#include "platform/Platform.h"
#include "tree/DoubleProgram.h"
#include "tree/ExprNode.h"
#include "values/Text.h"
#include "values/Value.h"
#include "variables/VariableTable.h"

class CFormulaEngine {
public:
    CFormulaEngine();
    virtual ~CFormulaEngine();
    CFormulaEngine(const CFormulaEngine&) = delete;
    CFormulaEngine& operator=(const CFormulaEngine&) = delete;

    // The thirteen methods, in the order of their dispatch ids 1 to 13.
    std::int32_t Compile(const CString& strText);
    CValue GetMissingVariable();
    // A number for the name a client gave or was given last needs no lookup
    // in the table (CPreparedFormula::GetLastNamed).
    BOOL AssignVariable(std::string_view strName, const VARIANT& value)
    {
        CVariableEntry* const pLast = m_prepared.GetLastNamed();
        if (IsNumber(value) && pLast != nullptr && SameText(pLast->GetName(), strName))
            return AssignNumber(*pLast, value);
        return AssignFound(strName, value);
    }
    void ClearFormula();
    BOOL SetAngleMode(std::int16_t nMode);
    std::int32_t CallBuiltin(const VARIANT& operand1, const VARIANT& operand2, std::int16_t nId,
                             VARIANT* pResult);
    BOOL SetBuiltinNameSet(std::int32_t nNameSet);
    std::int32_t GetBuiltinId(const CString& strName);
    // Prepares the formula once per tree (the check that it does not read its
    // own target, and its double program), then runs the program, which
    // nearly every calculation can; the tree is evaluated when the program
    // cannot run on the variables' values or there is none. Inline, so that a
    // calculation that runs the program costs the program and no call
    // besides.
    //
    // The automation object reads a variable without a value as empty. A
    // caller that refuses such a variable passes pUnset: wherever the program
    // gives no value, the calculation first looks for a variable it would
    // read that has none (the target aside, as GetMissingVariable names
    // them) and, finding one, names it in *pUnset and answers FERR_INVALID
    // with the error placed where the text names it first. A program that
    // gives a value read every variable it needed as a number.
    [[gnu::always_inline]] std::int32_t Calculate(VARIANT* pResult, CString* pUnset = nullptr)
    {
        FORMULA_ASSERT(m_prepared.GetGeneration() == m_nGeneration);
        if (!m_prepared.IsPrepared()) [[unlikely]] {
            if (const std::int32_t nStatus = Prepare(); nStatus != FERR_NONE)
                return UnsetOr(pUnset, [nStatus] { return nStatus; });
        }
        try {
            double dValue;
            if (m_prepared.GetProgram().Run(m_nAngleMode, dValue)) [[likely]]
                return Recorded(DoubleToClient(dValue, pResult));
        } catch (const CFormulaError& error) {
            return UnsetOr(pUnset, [&] { return RecordedCalculation(error); });
        } catch (const std::bad_alloc&) {
            return Recorded(FERR_OUT_OF_MEMORY);
        }
        return UnsetOr(pUnset, [&] { return CalculateByTree(pResult); });
    }
    CString GetBuiltinNameById(std::int32_t nId);
    std::int32_t GetSyntaxClass(std::int32_t nId);
    BOOL GetBuiltinInvertible(std::int32_t nId);
    CString SolveFor(const CString& strName, std::int32_t* pStatus);

    // A caller's way to one variable's number without a name lookup:
    // GetVariableHandle finds the entry once, SetVariable then gives it a
    // number as AssignVariable would. A handle belongs to the engine that
    // gave it and goes stale as soon as the tree or the table changes
    // (Compile, ClearFormula, a formula given to a variable, a merge);
    // SetVariable refuses a stale or empty handle.
    class CVariableHandle {
    public:
        CVariableHandle() = default;
        bool IsEmpty() const { return m_pEntry == nullptr; }

    private:
        friend class CFormulaEngine;
        CVariableHandle(CVariableEntry* pEntry, std::uint64_t nGeneration)
            : m_pEntry(pEntry), m_nGeneration(nGeneration)
        {
        }
        CVariableEntry* m_pEntry = nullptr;
        std::uint64_t m_nGeneration = 0;
    };
    // The handle of the variable strName; empty when the engine has no such
    // variable (AssignVariable would refuse a number for it).
    CVariableHandle GetVariableHandle(std::string_view strName) const;
    // Whether handle is this engine's and not stale.
    bool IsCurrent(const CVariableHandle& handle) const
    {
        return handle.m_pEntry != nullptr && handle.m_nGeneration == m_nGeneration;
    }
    // Gives the handle's variable the double dValue, or the number value
    // (VT_R8, VT_I4 or VT_I2); FALSE, recorded as AssignVariable records a
    // refusal, for an empty or stale handle.
    BOOL SetVariable(const CVariableHandle& handle, double dValue)
    {
        if (!IsCurrent(handle)) [[unlikely]]
            return RefusedHandle();
        return TakeNumber(*handle.m_pEntry, [dValue](CValue& stored) { stored.SetDouble(dValue); });
    }
    BOOL SetVariable(const CVariableHandle& handle, const VARIANT& value)
    {
        return TrySetVariable(handle, value) ? TRUE : RefusedHandle();
    }
    // SetVariable of a number that records nothing when it refuses: false
    // for an empty or stale handle, which the caller may ask for again.
    bool TrySetVariable(const CVariableHandle& handle, const VARIANT& value)
    {
        FORMULA_ASSERT(IsNumber(value));
        if (!IsCurrent(handle)) [[unlikely]]
            return false;
        AssignNumber(*handle.m_pEntry, value);
        return true;
    }
    // Whether AssignVariable takes value as a number (VT_R8, VT_I4, VT_I2).
    static bool IsNumber(const VARIANT& value) { return value.vt == VT_R8 || value.vt == VT_I4 || value.vt == VT_I2; }

    // One input of EvaluateColumns: a variable's name and its values, one
    // double per row.
    struct COLUMN {
        std::string_view strName;
        const double* pValues;
    };
    // Calculates the formula for nRows rows: each row gives every column's
    // variable the column's value of that row (in column order, so the last
    // column naming a variable wins), then calculates. pResults[r] gets the
    // row's number or NaN, pStatuses[r] (when not null) its status, exactly
    // as SetVariable and Calculate give them (a result that is no number is
    // FERR_BAD_VALUE); the variables end with the last row's values. The
    // double program runs over blocks of rows where it can, and the rows it
    // cannot vouch for are calculated one at a time. FERR_NONE, or, before
    // any row, the recorded status of a call that cannot run: no formula, or
    // a column without values or whose name the formula lacks. With pUnset,
    // a variable the expression reads that neither a column nor a value
    // gives (the target aside) stops the call too, named as Calculate names
    // it: the first in the order of the text.
    std::int32_t EvaluateColumns(const COLUMN* pColumns, std::size_t nColumns, std::size_t nRows, double* pResults,
                                 std::int32_t* pStatuses, CString* pUnset = nullptr);

    // The names of the variables the held expression reads, each once (ASCII
    // case folded), in the order of the text, as their entries spell them;
    // the target only where the expression reads it. Throws std::bad_alloc.
    std::vector<CString> ListVariables() const;

    // Whether the program that Calculate runs fuses an operator with the code
    // of its right operand (FUSION_ON unless changed): the fused codes are a
    // speed-up only, and this switch lets tests and benchmarks run without
    // them. The formula is prepared anew on the next Calculate.
    void SetFusion(EFusion eFusion)
    {
        if (eFusion == m_eFusion)
            return;
        m_eFusion = eFusion;
        m_prepared.Reset(m_nGeneration);
    }

    // The error of the last failing call of Compile, AssignVariable,
    // Calculate, CallBuiltin, SolveFor, SetVariable or EvaluateColumns; no
    // error once such a call succeeds.
    const CEngineError& GetLastError() const { return m_lastError; }

    // Moves source's variables into this engine; names this engine already
    // has are re-bound in source's tree and source's entries dropped.
    void MergeVariables(CFormulaEngine& source);

    // What the engine holds, for reading: the variables, the compiled tree
    // (null when none) and the two settings.
    const CVariableTable& GetVariables() const { return m_variables; }
    const CExprNode* GetFormula() const { return m_pFormula.get(); }
    // The text the held formula was compiled from, while one is held.
    const CString& GetText() const { return m_strText; }
    // The 1-based byte offset in GetText() of the first token that names the
    // variable strName, itself or as a cell of a range; 0 when the text names
    // it nowhere (a variable brought in by a formula given to another).
    std::size_t FindNameOffset(std::string_view strName) const;
    std::int32_t GetNameSet() const { return m_nNameSet; }
    std::int32_t GetAngleMode() const { return m_nAngleMode; }

private:
    // Compile's work, before the tokens' room is trimmed.
    std::int32_t CompileStatement(const CString& strText);
    // The held tree for changing it in place (substitution, re-binding):
    // what was derived from it is forgotten before anything changes.
    CExprNode* EditFormula();
    // Installs a new tree, or none, forgetting what was derived from the old.
    void SetFormula(std::unique_ptr<CExprNode> pFormula);

    // AssignVariable's work once the entry a name last led to is ruled out.
    BOOL AssignFound(std::string_view strName, const VARIANT& value);
    // Gives entry the number value (VT_R8, VT_I4 or VT_I2).
    BOOL AssignNumber(CVariableEntry& entry, const VARIANT& value)
    {
        // A number owns nothing: its bits are the copy.
        return TakeNumber(entry, [&value](CValue& stored) { stored.SetPlain(value); });
    }
    // Gives entry the number store() writes into its value.
    template <class TStore>
    BOOL TakeNumber(CVariableEntry& entry, TStore&& store)
    {
        if (entry.m_bHasValue)
            m_prepared.ValuesChanged();
        store(entry.m_value);
        entry.m_bHasValue = 1;
        ClearLastError();
        return TRUE;
    }
    // SetVariable's refusal of an empty or stale handle.
    BOOL RefusedHandle();
    // AssignVariable of any value but a number; a failure describes itself in failure.
    BOOL AssignValue(const CString& strName, const VARIANT& value, CEngineError& failure);
    static CEngineError UnknownVariable(const CString& strName);

    // Records the outcome of one of the calls that keep the last error: a
    // success forgets it.
    void SetLastError(CEngineError error) { m_lastError = std::move(error); }
    // Records nStatus with the error that make() builds. Memory exhausted
    // while building it leaves the status with no message, rather than
    // changing the status the call answers.
    template <class TMake>
    std::int32_t RecordedAs(std::int32_t nStatus, TMake&& make)
    {
        try {
            m_lastError = make();
        } catch (const std::bad_alloc&) {
            m_lastError = CEngineError();
            m_lastError.m_nStatus = nStatus;
        }
        return nStatus;
    }
    void ClearLastError()
    {
        if (m_lastError.IsError())
            m_lastError = CEngineError();
    }
    std::int32_t Recorded(std::int32_t nStatus)
    {
        if (nStatus == FERR_NONE)
            ClearLastError();
        else
            RecordError(nStatus);
        return nStatus;
    }
    void RecordError(std::int32_t nStatus);
    // Records a thrown error with its detail; the detail's offset is in strText.
    std::int32_t Recorded(const CFormulaError& error, std::string_view strText);

    // Hands a double to the client, releasing what *pResult held: a status.
    static std::int32_t DoubleToClient(double dValue, VARIANT* pResult)
    {
        if (pResult == nullptr || (!CValue::IsPlainType(pResult->vt) && FAILED(VariantClear(pResult))))
            return FERR_BAD_VALUE;
        // Field by field: a wider write would make the client's next read
        // wait for it.
        pResult->vt = VT_R8;
        pResult->wReserved1 = 0;
        pResult->wReserved2 = 0;
        pResult->wReserved3 = 0;
        pResult->dblVal = dValue;
        return FERR_NONE;
    }
    // Calculate's preparation of the formula: FERR_NONE, or the recorded
    // status of a formula that cannot be calculated (none held, or one that
    // reads its own target).
    std::int32_t Prepare();
    // The first variable the calculation would read that has no value, as
    // GetMissingVariable's search goes on to it; none (a null entry) when
    // every one has a value or a condition on the way cannot be evaluated.
    UNSET_VARIABLE NextUnset();
    // Where pUnset is given and a variable the calculation would read, the
    // target aside, has no value: names it in *pUnset and records it.
    // Otherwise what otherwise() answers.
    template <class TOtherwise>
    std::int32_t UnsetOr(CString* pUnset, TOtherwise&& otherwise)
    {
        if (pUnset != nullptr && m_pFormula) {
            const UNSET_VARIABLE unset = NextUnset();
            if (unset.pEntry != nullptr && !IsTarget(unset.strName))
                return RecordedUnset(unset.strName, *pUnset);
        }
        return otherwise();
    }
    // Whether strName names the held statement's target.
    bool IsTarget(std::string_view strName) const;
    // Records that the variable strName has no value, placed where the held
    // text names it first, and names it in strUnset: FERR_INVALID.
    std::int32_t RecordedUnset(std::string_view strName, CString& strUnset);
    // Calculate's evaluation of the prepared tree, for a program that cannot
    // run on the variables' values or a tree that has none.
    std::int32_t CalculateByTree(VARIANT* pResult);
    // Records an error of Calculate. An error thrown by the double program
    // carries no detail: the tree's evaluation, which fails the same way, is
    // run again to find the failing node, on this failing path only.
    std::int32_t RecordedCalculation(const CFormulaError& error);

    CVariableTable m_variables;
    CEngineError m_lastError;
    // Where each compile reads the tokens of its text.
    std::vector<CToken> m_tokenRoom;
    // The text the held formula was compiled from: the positions of errors
    // at calculation time are counted in it.
    CString m_strText;
    std::unique_ptr<CExprNode> m_pFormula;
    std::int32_t m_nNameSet = 1;
    std::int32_t m_nAngleMode = 0;
    EFusion m_eFusion = FUSION_ON;
    // Which tree and table the handles given now belong to: a fresh number,
    // unique among all engines, each time either may change.
    std::uint64_t m_nGeneration;
    // What the engine derives from m_pFormula; EditFormula and SetFormula,
    // the only ways to change the tree or its bindings, reset it.
    CPreparedFormula m_prepared;
};

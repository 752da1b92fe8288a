// The formula engine: one compiled formula, its variables, a name set and an
// angle mode, driven through thirteen methods that never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/Token.h"
#include "engine/EngineError.h"
#include "platform/Platform.h"
#include "tree/DoubleProgram.h"
#include "tree/ExprNode.h"
#include "tree/VariableNode.h"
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
    // A number for the variable the last call gave one is what a client that
    // recalculates gives nearly always: that needs no lookup and no call.
    BOOL AssignVariable(std::string_view strName, const VARIANT& value)
    {
        if (TakesLastAssigned(value) && SameText(m_pLastAssigned->GetName(), strName))
            return AssignNumber(*m_pLastAssigned, value);
        return AssignFound(strName, value);
    }
    // AssignVariable of a name in UTF-16 units, as an automation client gives
    // it: the name the last call gave a number is recognised on its units,
    // without converting them; any other call takes the name as UTF-8 text
    // from narrow(), which is asked only then.
    template <class TNarrow>
    BOOL AssignVariable(std::basic_string_view<OLECHAR> strUnits, const VARIANT& value, TNarrow&& narrow)
    {
        if (TakesLastAssigned(value) && SameAsciiUnits(m_pLastAssigned->GetName(), strUnits)) [[likely]]
            return AssignNumber(*m_pLastAssigned, value);
        return AssignNarrowed(narrow(), value);
    }
    void ClearFormula();
    BOOL SetAngleMode(std::int16_t nMode);
    std::int32_t CallBuiltin(const VARIANT& operand1, const VARIANT& operand2, std::int16_t nId,
                             VARIANT* pResult);
    BOOL SetBuiltinNameSet(std::int32_t nNameSet);
    std::int32_t GetBuiltinId(const CString& strName);
    // Nearly every calculation finds a checked tree whose program runs on
    // doubles, and a VARIANT that holds nothing to release: that path costs
    // the program and no call besides.
    std::int32_t Calculate(VARIANT* pResult)
    {
        if (!m_bChecked || pResult == nullptr || !CValue::IsPlainType(pResult->vt))
            return CalculateChecking(pResult);
        try {
            double dValue;
            if (m_program.Run(m_nAngleMode, dValue)) {
                pResult->vt = VT_R8;
                pResult->wReserved1 = 0;
                pResult->wReserved2 = 0;
                pResult->wReserved3 = 0;
                pResult->dblVal = dValue;
                ClearLastError();
                return FERR_NONE;
            }
        } catch (const CFormulaError& error) {
            return RecordedCalculation(error);
        } catch (const std::bad_alloc&) {
            return Recorded(FERR_OUT_OF_MEMORY);
        }
        return EvaluateTree(pResult);
    }
    CString GetBuiltinNameById(std::int32_t nId);
    std::int32_t GetSyntaxClass(std::int32_t nId);
    BOOL GetBuiltinInvertible(std::int32_t nId);
    CString SolveFor(const CString& strName, std::int32_t* pStatus);

    // A C++ caller's way to one variable's number without a name lookup:
    // GetVariableHandle finds the entry once, SetVariable then gives it a
    // double as AssignVariable of a VT_R8 would. A handle belongs to the
    // engine that gave it and goes stale as soon as the tree or the table
    // changes (Compile, ClearFormula, a formula given to a variable, a
    // merge); SetVariable refuses a stale or empty handle.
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
    CVariableHandle GetVariableHandle(const CString& strName) const;
    // Gives the handle's variable the number dValue; FALSE, recorded as
    // AssignVariable records a refusal, for an empty or stale handle.
    BOOL SetVariable(const CVariableHandle& handle, double dValue)
    {
        if (handle.m_pEntry == nullptr || handle.m_nGeneration != m_nGeneration) {
            Recorded(FERR_INVALID);
            return FALSE;
        }
        CVariableEntry& entry = *handle.m_pEntry;
        if (entry.m_bHasValue && m_eMissingSearch == SEARCH_WALKING)
            RestartWalk();
        entry.m_value.SetDouble(dValue);
        entry.m_bHasValue = 1;
        ClearLastError();
        return TRUE;
    }

    // The held expression's double program, for a caller that runs it
    // itself over many rows: the check and the build that Calculate makes
    // first are made here when they have not been. Null when no formula is
    // held or the formula refers to its own target (Calculate fails then);
    // an empty program means Calculate evaluates the tree. Valid until the
    // tree or its bindings change. Throws std::bad_alloc.
    const CDoubleProgram* GetCheckedProgram();

    // Whether the program that Calculate runs fuses an operator with the code
    // of its right operand (FUSION_ON unless changed): the fused codes are a
    // speed-up only, and this switch lets tests and benchmarks run without
    // them. The program is built anew on the next Calculate.
    void SetFusion(EFusion eFusion)
    {
        if (eFusion == m_eFusion)
            return;
        m_eFusion = eFusion;
        m_bChecked = false;
        m_program.Clear();
    }

    // The error of the last failing call of Compile, AssignVariable,
    // Calculate, CallBuiltin, SolveFor or SetVariable; no error once such a
    // call succeeds.
    const CEngineError& GetLastError() const { return m_lastError; }

    // Moves source's variables into this engine; names this engine already
    // has are re-bound in source's tree and source's entries dropped.
    void MergeVariables(CFormulaEngine& source);

    // What the engine holds, for reading: the variables, the compiled tree
    // (null when none) and the two settings.
    const CVariableTable& GetVariables() const { return m_variables; }
    const CExprNode* GetFormula() const { return m_pFormula.get(); }
    std::int32_t GetNameSet() const { return m_nNameSet; }
    std::int32_t GetAngleMode() const { return m_nAngleMode; }

private:
    // Compile's work, before the tokens' room is trimmed.
    std::int32_t CompileStatement(const CString& strText);
    // The held tree for changing it in place (substitution, re-binding): the
    // check and the program are forgotten before anything changes.
    CExprNode* EditFormula();
    // Installs a new tree, or none, forgetting the check and the program.
    void SetFormula(std::unique_ptr<CExprNode> pFormula);

    // Whether value is a number (VT_R8, VT_I4 or VT_I2) and a variable took
    // one last: AssignVariable of its name needs no lookup then.
    bool TakesLastAssigned(const VARIANT& value) const
    {
        return (value.vt == VT_R8 || value.vt == VT_I4 || value.vt == VT_I2) && m_pLastAssigned != nullptr;
    }
    // AssignVariable of a name given in units that are not the last number's
    // name: out of line, so that the units' callers hold only their common
    // case.
    BOOL AssignNarrowed(std::string_view strName, const VARIANT& value);
    // AssignVariable's work once the entry the last call found is ruled out.
    BOOL AssignFound(std::string_view strName, const VARIANT& value);
    // Gives entry the number value (VT_R8, VT_I4 or VT_I2).
    BOOL AssignNumber(CVariableEntry& entry, const VARIANT& value)
    {
        m_pLastAssigned = &entry;
        if (entry.m_bHasValue && m_eMissingSearch == SEARCH_WALKING)
            RestartWalk();
        entry.m_value.SetPlain(value);  // a number owns nothing: its bits are the copy
        entry.m_bHasValue = 1;
        ClearLastError();
        return TRUE;
    }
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
    // Finds out once per tree whether the formula is free of self-reference,
    // and builds m_program when it is; false when it is not.
    bool Check();
    // Calculate of a tree not yet checked, or into a VARIANT that needs
    // releasing or is missing.
    std::int32_t CalculateChecking(VARIANT* pResult);
    // Calculate's evaluation of the checked tree, for a program that cannot
    // run on the variables' values or a tree that has none.
    std::int32_t EvaluateTree(VARIANT* pResult);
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
    // Whether m_pFormula was found free of self-reference. Finding out walks
    // the whole tree, so it is done once per tree, not on every Calculate;
    // EditFormula and SetFormula, the only ways to change the tree or its
    // bindings, clear it.
    bool m_bChecked = false;
    // Which tree and table the handles given now belong to: a fresh number,
    // unique among all engines, each time either may change.
    std::uint64_t m_nGeneration;
    // Where the search for an unset variable resumes. Without conditionals
    // the search visits the tree's variable occurrences in one fixed order
    // and a variable, once set, stays set until the tree changes, so the
    // first unset occurrence only ever moves forward: the occurrences are
    // listed once per tree and each call goes on from where the last one
    // stopped, which makes the client's fill loop linear in the tree. A
    // conditional picks its branch by values, so a tree holding one keeps the
    // search's own stack instead (m_walk): every condition behind the place
    // it stopped read only variables that were set, and giving an unset
    // variable a value changes none of them, so the search can go on from
    // its stack; a new value for a variable that had one, or another angle
    // mode, sends it back to the root.
    enum EMissingSearch : std::uint8_t {
        SEARCH_UNKNOWN,    // not yet looked at since the tree was installed
        SEARCH_RESUMING,   // m_occurrences lists the order; m_nNextUnset is the place
        SEARCH_WALKING,    // the tree holds a conditional; m_walk is the search's stack
        SEARCH_FROM_ROOT,  // a node of no known class: every search starts at the root
        SEARCH_DONE,       // every occurrence was found set; nothing can become unset
    };
    // One node of the search in progress, and the next of its children to search.
    struct WALK_FRAME {
        const CExprNode* pNode;
        std::size_t nNext;
    };
    // One variable occurrence: a variable node, or a range's plain cell,
    // which is its entry alone (CRangeNode).
    struct OCCURRENCE {
        const CVariableNode* pNode;  // null for a plain cell
        CVariableEntry* pEntry;      // the plain cell's entry
    };
    EMissingSearch m_eMissingSearch = SEARCH_UNKNOWN;
    std::vector<OCCURRENCE> m_occurrences;
    std::size_t m_nNextUnset = 0;
    std::vector<WALK_FRAME> m_walk;
    // The search of a tree with conditionals, going on from m_walk.
    CString ContinueWalk();
    // A value changed that a condition behind the search's place may read.
    void RestartWalk();
    // The entry whose name GetMissingVariable gave last, when it knew it: the
    // client's next AssignVariable is nearly always for that name, which then
    // needs no lookup in the table. Forgotten with the tree and the table.
    CVariableEntry* m_pLastMissing = nullptr;
    // The entry the last AssignVariable of a number found: a client that
    // recalculates with new values of one input gives that name again and
    // again. Valid while the table only grows; forgotten with the tree and
    // the table.
    CVariableEntry* m_pLastAssigned = nullptr;
    // The first unset variable of the held expression, as the search from
    // the root finds it; empty when none.
    CString FindUnsetVariable();
    // Lists the expression's variable occurrences in search order, or decides
    // the search must start from the root.
    void ListOccurrences(const CExprNode* pExpression);

    // That tree's expression on doubles, built with the check: Calculate runs
    // it while every variable holds a double, and evaluates the tree otherwise.
    CDoubleProgram m_program;
};

// What an engine derives from its compiled tree, held in one object that is
// forgotten as a unit whenever the tree, its bindings or the variable table
// change (Reset): the check that the statement does not read its own target,
// the double program that Calculate runs, the column program of a
// whole-column evaluation, the search for the missing variable with its place
// in the tree, and the entry a name last led to.
//
// The check and the program are made on the first Calculate after a change,
// in one walk of the tree (CDoubleProgram::BuildExcluding); the search starts
// on the first GetMissingVariable. Everything here refers to the tree's nodes
// and the table's entries without owning them, which is why it must be reset
// before either changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "tree/ColumnProgram.h"
#include "tree/DoubleProgram.h"
#include "tree/UnsetSearch.h"

class CBuiltinNode;
class CVariableEntry;

class CPreparedFormula {
public:
    // Forgets everything derived from the tree, to derive it anew from the
    // tree of the engine's generation nGeneration.
    void Reset(std::uint64_t nGeneration)
    {
        m_nGeneration = nGeneration;
        m_ePrepared = PREPARED_NOT_YET;
        m_program.Clear();
        m_columns.Clear();
        m_bSearching = false;
        m_search.Start(nullptr);
        m_pLastNamed = nullptr;
    }

    // Checks and compiles the statement at root (an assignment whose left
    // operand is the variable strTarget), once per tree: false when its
    // expression reads its own target. Throws std::bad_alloc.
    bool Prepare(const CBuiltinNode& root, std::string_view strTarget, EFusion eFusion);
    bool IsPrepared() const { return m_ePrepared == PREPARED_DONE; }
    // The engine's generation of the tree this was derived from.
    std::uint64_t GetGeneration() const { return m_nGeneration; }
    // The expression's double program; empty when Calculate evaluates the
    // tree. Valid once prepared.
    const CDoubleProgram& GetProgram() const { return m_program; }
    // Where a whole-column evaluation builds its column program.
    CColumnProgram& GetColumnProgram() { return m_columns; }

    // The first unset variable of pExpression, the statement's expression,
    // going on from the last answer (CUnsetSearch); the entry it names is
    // then the one a name last led to. Throws what a condition's evaluation
    // throws.
    UNSET_VARIABLE NextUnset(const CExprNode* pExpression, int nAngleMode);
    // A variable that had a value got another, or the angle mode changed.
    void ValuesChanged() { m_search.ValuesChanged(); }

    // The entry that GetMissingVariable named or a name was last found as:
    // a client gives that name again and again (a fill loop gives the name
    // it was asked for, a recalculating client one input after another), and
    // then needs no lookup in the table. Null when there is none.
    CVariableEntry* GetLastNamed() const { return m_pLastNamed; }
    void SetLastNamed(CVariableEntry* pEntry) { m_pLastNamed = pEntry; }

private:
    enum EPrepared : std::uint8_t {
        PREPARED_NOT_YET,        // nothing derived since the last Reset
        PREPARED_DONE,           // checked; m_program built, or empty where it cannot be
        PREPARED_SELF_REFERENCE  // the expression reads the target
    };

    std::uint64_t m_nGeneration = 0;
    EPrepared m_ePrepared = PREPARED_NOT_YET;
    CDoubleProgram m_program;
    CColumnProgram m_columns;
    bool m_bSearching = false;  // m_search has started on this tree
    CUnsetSearch m_search;
    CVariableEntry* m_pLastNamed = nullptr;
};

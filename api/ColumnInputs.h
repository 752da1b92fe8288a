// The inputs of a whole-column evaluation, bound to the engine's variables
// once: the one place that gives a row's values to the engine, so that how a
// row is assigned can change without touching the loop over the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <formula/formula.hpp>

#include "engine/FormulaEngine.h"
#include "tree/ColumnProgram.h"
#include "values/Text.h"

namespace bridge {

class column_inputs {
public:
    // Binds each column to its variable of engine's formula. Throws Error:
    // no_formula when none is held, invalid for a column the formula has no
    // variable for, or one without values.
    column_inputs(CFormulaEngine& engine, const formula::Column* columns, std::size_t count);

    // Gives each bound variable its value of row; FERR_NONE, or the status
    // of the assignment the engine refused (its last error says more).
    std::int32_t assign_row(std::size_t row);

    // Builds program to compute the engine's formula from the columns for
    // rows rows into results; false when the rows must be calculated one at
    // a time instead: the formula has no double program, a variable without
    // a column holds something else than a double, or results overlap a
    // column (a row would read what an earlier row wrote).
    bool build(CColumnProgram& program, std::size_t rows, const double* results) const;

private:
    // A row's value reaches its variable through a handle, with no name
    // lookup; the rows change no tree or table, so the handles stay good.
    struct input {
        CFormulaEngine::CVariableHandle handle;
        const CVariableEntry* entry;
        const double* values;
    };
    CFormulaEngine& m_engine;
    std::vector<input> m_inputs;
};

// Calculates engine's formula for rows rows, assigning each through inputs:
// results[r] gets the number or NaN, statuses[r] (when not null) the status,
// exactly as assign_row and Calculate give them. The double program runs over
// blocks of rows where it can, and the rows it cannot vouch for are
// calculated one at a time; the variables end with the last row's values.
void evaluate_rows(CFormulaEngine& engine, column_inputs& inputs, std::size_t rows, double* results,
                   std::int32_t* statuses);

}  // namespace bridge

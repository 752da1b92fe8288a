// A formula's double program run over whole columns, a block of rows at a time.
//
// Calculating row by row dispatches every instruction once per row. Here each
// instruction of the double program's plain postfix sequence runs over a
// block of BLOCK_ROWS rows at once: its operands are arrays of the block's
// doubles (a column's own values, a number repeated, or an earlier
// instruction's results), so most instructions are one plain loop that the
// compiler turns into vector instructions. Every row goes through the same
// operations on the same operands in the same order as the program's Run, and
// each operation computes its builtin's one definition on doubles, so a row's
// value is bit for bit the one Calculate gives.
//
// Errors. Run stops a row at its first error; a block cannot stop. Each
// operation computes its builtin's DOUBLE_FUNCTION over the block (its block
// form, or row by row) and marks the rows that function's rule refuses (a
// product that is not finite, a zero divisor, the root or logarithm of a
// negative number), and the caller computes every marked row again on its
// own, the engine's way, which gives that row's value and error exactly.
// Marking a row that would not fail costs time, never correctness.
//
// Conditionals. Both branches are computed for every row of the block, and
// each row takes its value from the branch its condition selects. An
// operation inside a branch marks only the rows that take that branch (the
// condition's mask, combined with those of the conditionals around it): a
// row whose other branch would fail, as in if(d <> 0, c / d, 0) with d = 0,
// stays in the block.
//
// The program refers to the columns without owning them; it reads each
// variable without a column once, when it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builtins/DoubleFunction.h"

class CDoubleProgram;
class CVariableEntry;

class CColumnProgram {
public:
    // The rows every operation runs over at once: its arrays stay in the
    // processor's nearest cache.
    static constexpr std::size_t BLOCK_ROWS = DOUBLE_BLOCK_ROWS;

    // The values of one variable, one double per row, contiguous.
    struct COLUMN {
        const CVariableEntry* pVariable;
        const double* pValues;
    };

    // Prepares program to run with each variable read from its column (the
    // last of pColumns that names it) and every other variable fixed at the
    // double it holds now. False, leaving this program empty, when program is
    // empty or such a variable holds anything but a double: then every row
    // must be calculated on its own.
    bool Build(const CDoubleProgram& program, const COLUMN* pColumns, std::size_t nColumns);
    void Clear();
    bool IsEmpty() const { return m_steps.empty(); }

    // Computes rows nFirst to nFirst + nCount - 1 (nCount at most BLOCK_ROWS)
    // in angle mode nAngleMode into pResults[0] to pResults[nCount - 1], which
    // must not overlap a column, and appends to suspects, in order, the
    // offsets from nFirst of the rows the program would raise an error for:
    // their results are not the rows' values, and the caller must calculate
    // those rows itself.
    void RunBlock(int nAngleMode, std::size_t nFirst, std::size_t nCount, double* pResults,
                  std::vector<std::size_t>& suspects);

private:
    // One operation over a block. Its operands and result are arrays (see
    // m_inputs); a mask is an array of 1.0 for the rows it holds and 0.0
    // for the others.
    enum EStep : std::int32_t {
        STEP_COMPUTE,  // the function on nLeft and nRight (a one-operand function's operand in both)
        STEP_TEST,     // the condition: nResult the mask of the rows that take the then branch, nElse the others'
        STEP_SELECT,   // each row's value from nLeft where the mask nMask holds, from nRight elsewhere
        STEP_COPY      // the value is an operand itself: nRight copied
    };

    struct STEP {
        EStep nStep;
        const DOUBLE_FUNCTION* pFunction;  // STEP_COMPUTE, STEP_TEST
        std::size_t nLeft;
        std::size_t nRight;
        std::size_t nResult;
        std::size_t nElse;  // STEP_TEST
        std::size_t nMask;  // the rows whose errors count (NO_MASK: all); STEP_SELECT: the then rows
    };

    static constexpr std::size_t NO_MASK = static_cast<std::size_t>(-1);

    void Execute(const STEP& step, int nAngleMode);
    // Where a step writes array nArray: the results or a scratch array.
    double* Written(std::size_t nArray) const;

    std::vector<STEP> m_steps;
    // The arrays, by index: 0 is the block's results, then the columns read,
    // then the numbers, then the scratch arrays of the steps' results.
    // m_inputs[i] is where array i is read during the current block.
    std::vector<const double*> m_inputs;
    std::vector<const double*> m_columns;  // array 1 + i reads m_columns[i]
    std::size_t m_nFirstNumber = 0;
    std::size_t m_nFirstScratch = 0;
    // BLOCK_ROWS doubles each: the numbers repeated, the scratch arrays, the
    // marks, and a copy of each column and of the results for a block
    // shorter than the rest.
    std::vector<double> m_storage;
    double* m_pScratch = nullptr;  // the first scratch array
    double* m_pMarks = nullptr;    // 1.0 for a marked row; all 0.0 between blocks
    double* m_pResults = nullptr;  // where array 0 is written during the current block
};

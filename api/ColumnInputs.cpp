/*
 * Evaluates one formula over many rows of column data. The constructor resolves each column to a
 * variable handle once, and assign_row feeds one row's values through those handles. evaluate_rows
 * first asks build for a column program made from the engine's checked double program. If it gets
 * one, it runs rows in blocks and redoes only the rows a block marks as suspect. Otherwise it
 * assigns and calculates each row in turn.
 */
#include "api/ColumnInputs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "api/Bridge.h"
#include "platform/AutoVariant.h"
#include "tree/DoubleProgram.h"
#include "values/FormulaError.h"

namespace bridge {

column_inputs::column_inputs(CFormulaEngine& engine, const formula::Column* columns, std::size_t count)
    : m_engine(engine)
{
    if (engine.GetFormula() == nullptr)
        throw error_of(FERR_NO_FORMULA);
    m_inputs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(columns[i].name);
        // Two columns naming the same variable both bind; assign_row applies them in order, so the
        // later column's value is the one a row uses.
        const CVariableEntry* entry = engine.GetVariables().Find(name);
        if (entry == nullptr)
            throw formula::Error(formula::ErrorCode::invalid, "the formula has no variable " + QuotedText(name), 0, 0,
                                 name);
        if (columns[i].values == nullptr)
            throw formula::Error(formula::ErrorCode::invalid, "the column of " + QuotedText(name) + " has no values",
                                 0, 0, name);
        // The handle is taken from the name as the table stores it, not from the caller's text.
        m_inputs.push_back({engine.GetVariableHandle(CString(entry->GetName())), entry, columns[i].values});
    }
}

std::int32_t column_inputs::assign_row(std::size_t row)
{
    for (const input& in : m_inputs) {
        // Stops at the first refused assignment; variables earlier in m_inputs already hold this
        // row's values.
        if (!m_engine.SetVariable(in.handle, in.values[row])) {
            const CEngineError& error = m_engine.GetLastError();
            // A refusal with no recorded error still yields a failing status, so the row is never
            // reported as FERR_NONE.
            return error.IsError() ? error.m_nStatus : FERR_INVALID;
        }
    }
    return FERR_NONE;
}

bool column_inputs::build(CColumnProgram& program, std::size_t rows, const double* results) const
{
    const CDoubleProgram* double_program = m_engine.GetCheckedProgram();
    if (double_program == nullptr || double_program->IsEmpty())
        return false;
    const auto address = [](const double* values) { return reinterpret_cast<std::uintptr_t>(values); };
    // Overlap test for the ranges [values, values+bytes) and [results, results+bytes): with rows 4
    // (32 bytes), a column at 0x1000 and results at 0x1010 give 0x1000 < 0x1030 and 0x1010 <
    // 0x1020, so build returns false.
    const std::uintptr_t bytes = rows * sizeof(double);
    std::vector<CColumnProgram::COLUMN> columns;
    columns.reserve(m_inputs.size());
    for (const input& in : m_inputs) {
        if (address(in.values) < address(results) + bytes && address(results) < address(in.values) + bytes)
            return false;
        columns.push_back({in.entry, in.values});
    }
    return program.Build(*double_program, columns.data(), columns.size());
}

namespace {

// The number a successful Calculate handed over, or FERR_BAD_VALUE for a
// result that is no number (a text, an array).
std::int32_t number_of(const VARIANT& result, double& number)
{
    switch (result.vt) {
    case VT_R8:
        number = result.dblVal;
        return FERR_NONE;
    case VT_I4:
        number = result.lVal;
        return FERR_NONE;
    case VT_I2:
        number = result.iVal;
        return FERR_NONE;
    default:
        return FERR_BAD_VALUE;
    }
}

// Row row the engine's way: assign_row, then Calculate.
void calculate_row(CFormulaEngine& engine, column_inputs& inputs, std::size_t row, CAutoVariant& result,
                   double* results, std::int32_t* statuses)
{
    // NaN is the result of any row that fails at any step.
    double number = std::numeric_limits<double>::quiet_NaN();
    std::int32_t status = inputs.assign_row(row);
    if (status == FERR_NONE)
        status = engine.Calculate(result.Receive());
    if (status == FERR_NONE)
        status = number_of(result, number);
    if (status != FERR_NONE)
        number = std::numeric_limits<double>::quiet_NaN();
    results[row] = number;
    if (statuses != nullptr)
        statuses[row] = status;
}

// Row row once the column program marked it: what calculate_row gives, by
// the double program that Calculate runs, without the description of an
// error that Calculate builds (the tree evaluated once more), which a status
// does not show.
void recalculate_row(CFormulaEngine& engine, const CDoubleProgram& program, column_inputs& inputs, std::size_t row,
                     CAutoVariant& result, double* results, std::int32_t* statuses)
{
    double number = std::numeric_limits<double>::quiet_NaN();
    std::int32_t status = inputs.assign_row(row);
    if (status == FERR_NONE) {
        try {
            // Run returning false means the program cannot give this row; calculate_row then
            // writes both results and statuses itself, hence the early return.
            if (!program.Run(engine.GetAngleMode(), number)) {
                calculate_row(engine, inputs, row, result, results, statuses);
                return;
            }
        } catch (const CFormulaError& error) {
            // Only these two exception kinds become a row status; any other leaves evaluate_rows.
            status = error.m_nCode;
        } catch (const std::bad_alloc&) {
            status = FERR_OUT_OF_MEMORY;
        }
    }
    if (status != FERR_NONE)
        number = std::numeric_limits<double>::quiet_NaN();
    results[row] = number;
    if (statuses != nullptr)
        statuses[row] = status;
}

}  // namespace

void evaluate_rows(CFormulaEngine& engine, column_inputs& inputs, std::size_t rows, double* results,
                   std::int32_t* statuses)
{
    CAutoVariant result;
    CColumnProgram program;
    bool blocks = false;
    try {
        // Zero rows never build a program, so the loop below does nothing.
        blocks = rows > 0 && inputs.build(program, rows, results);
    } catch (const std::bad_alloc&) {
        // One row at a time needs no more memory, and reports its own lack.
    }
    if (!blocks) {
        for (std::size_t row = 0; row < rows; ++row)
            calculate_row(engine, inputs, row, result, results, statuses);
        return;
    }
    const int angle_mode = engine.GetAngleMode();
    const CDoubleProgram& double_program = *engine.GetCheckedProgram();
    std::vector<std::size_t> suspects;
    suspects.reserve(CColumnProgram::BLOCK_ROWS);
    for (std::size_t first = 0; first < rows; first += CColumnProgram::BLOCK_ROWS) {
        const std::size_t count = std::min(CColumnProgram::BLOCK_ROWS, rows - first);
        suspects.clear();
        // The block writes results[first..first+count); suspects receives offsets within the
        // block, which first + offset turns back into row numbers.
        program.RunBlock(angle_mode, first, count, results + first, suspects);
        if (statuses != nullptr)
            std::fill(statuses + first, statuses + first + count, FERR_NONE);
        for (std::size_t offset : suspects)
            recalculate_row(engine, double_program, inputs, first + offset, result, results, statuses);
    }
    // The block runs never assign variables, so the last row is assigned here; its status is
    // ignored.
    inputs.assign_row(rows - 1);
}

}  // namespace bridge

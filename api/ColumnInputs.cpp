#include "api/ColumnInputs.h"

#include <limits>
#include <string>

#include "api/Bridge.h"
#include "platform/AutoVariant.h"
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
        const CVariableEntry* entry = engine.GetVariables().Find(name);
        if (entry == nullptr)
            throw formula::Error(formula::ErrorCode::invalid, "the formula has no variable " + name, 0, 0, name);
        if (columns[i].values == nullptr)
            throw formula::Error(formula::ErrorCode::invalid, "the column of " + name + " has no values", 0, 0,
                                 name);
        m_inputs.push_back({engine.GetVariableHandle(entry->m_strName), columns[i].values});
    }
}

std::int32_t column_inputs::assign_row(std::size_t row)
{
    for (const input& in : m_inputs) {
        if (!m_engine.SetVariable(in.handle, in.values[row])) {
            const CEngineError& error = m_engine.GetLastError();
            return error.IsError() ? error.m_nStatus : FERR_INVALID;
        }
    }
    return FERR_NONE;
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

}  // namespace

void evaluate_rows(CFormulaEngine& engine, column_inputs& inputs, std::size_t rows, double* results,
                   std::int32_t* statuses)
{
    constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
    CAutoVariant result;
    for (std::size_t row = 0; row < rows; ++row) {
        double number = not_a_number;
        std::int32_t status = inputs.assign_row(row);
        if (status == FERR_NONE)
            status = engine.Calculate(result.Receive());
        if (status == FERR_NONE)
            status = number_of(result, number);
        if (status != FERR_NONE)
            number = not_a_number;
        results[row] = number;
        if (statuses != nullptr)
            statuses[row] = status;
    }
}

}  // namespace bridge

// What an evaluator gives for a formula, as text that tells outcomes apart
// bit for bit: "R8 <value>" as Describe writes it, "error <code>", "not run"
// for a program that stopped at a variable holding no double, or another
// value's description. Every NaN is one outcome, "R8 NaN": which NaN an
// operation on two NaNs gives is the machine's choice of operand order, which
// a compiler may make differently in a vector loop and in a scalar one.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/NumberText.h"
#include "tests/support/ValueText.h"
#include "tree/DoubleProgram.h"
#include "tree/ExprNode.h"
#include "values/FormulaError.h"

inline std::string DoubleOutcome(double d)
{
    return std::isnan(d) ? "R8 NaN" : "R8 " + NumberText(d);
}

inline std::string ErrorOutcome(std::int32_t nCode)
{
    return "error " + std::to_string(nCode);
}

inline std::string TreeOutcome(const CExprNode* pExpression, int nAngleMode)
{
    try {
        const CValue value = pExpression->Evaluate(nAngleMode);
        return value.GetType() == VT_R8 ? DoubleOutcome(value.GetVariant().dblVal) : Describe(value);
    } catch (const CFormulaError& error) {
        return ErrorOutcome(error.m_nCode);
    }
}

inline std::string ProgramOutcome(const CDoubleProgram& program, int nAngleMode)
{
    try {
        double dValue = 0.0;
        return program.Run(nAngleMode, dValue) ? DoubleOutcome(dValue) : "not run";
    } catch (const CFormulaError& error) {
        return ErrorOutcome(error.m_nCode);
    }
}

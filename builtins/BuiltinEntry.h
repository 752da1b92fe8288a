// One builtin of the catalogue: its word and the attributes the compiler and
// the solver read, and its evaluation.
#pragma once

#include <cmath>
#include <cstdint>

#include "builtins/BuiltinIds.h"
#include "values/FormulaError.h"

#include "values/Text.h"
#include "values/Value.h"

class CBuiltinEntry {
public:
    CBuiltinEntry(std::int32_t nId, const CString& strName, std::int32_t nOperands,
                  std::uint32_t nPrecedence, std::int32_t bInvertible, const CString& strInverse,
                  std::int32_t nNameSets, std::int32_t nSyntaxClass);
    virtual ~CBuiltinEntry() = default;

    // Evaluates the builtin selected by m_nId. A one-operand builtin reads
    // `second`. Both operands are the caller's work values: the typed reads
    // convert them in place. Throws CFormulaError.
    CValue Apply(CValue& first, CValue& second, int nAngleMode) const;

    // Whether the builtin is one of the four operators and both operands are
    // doubles: what formulas compute almost always, and what ApplyToDoubles
    // does without the general dispatch.
    bool IsDoubleArithmetic(const CValue& first, const CValue& second) const
    {
        return m_nId >= BUILTIN_ADD && m_nId <= BUILTIN_DIVIDE && first.GetType() == VT_R8 &&
               second.GetType() == VT_R8;
    }

    // Apply for the case IsDoubleArithmetic accepts, with the same errors.
    CValue ApplyToDoubles(const CValue& first, const CValue& second) const
    {
        const double dLeft = first.GetVariant().dblVal;
        const double dRight = second.GetVariant().dblVal;
        CValue result;
        switch (m_nId) {
        case BUILTIN_ADD:
            result.SetDouble(dLeft + dRight);
            break;
        case BUILTIN_SUBTRACT:
            result.SetDouble(dLeft - dRight);
            break;
        case BUILTIN_MULTIPLY:
            if (!std::isfinite(dLeft * dRight))
                throw CFormulaError(FERR_OVERFLOW);
            result.SetDouble(dLeft * dRight);
            break;
        default:
            if (dRight == 0.0)
                throw CFormulaError(FERR_DIVIDE_BY_ZERO);
            result.SetDouble(dLeft / dRight);
            break;
        }
        return result;
    }

    const std::int32_t m_nId;
    const CString m_strName;
    const std::int32_t m_nOperands;
    const std::uint32_t m_nPrecedence;
    const std::int32_t m_bInvertible;
    const CString m_strInverse;
    const std::int32_t m_nNameSets;
    const std::int32_t m_nSyntaxClass;
};

// Converts an angle between the unit of nAngleMode and radians: to radians
// when bFromRadians is 0, from radians otherwise.
double ConvertAngle(int nAngleMode, double dValue, int bFromRadians);

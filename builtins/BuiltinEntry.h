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

    // The four operators on two doubles: an infinite product raises 3, a zero
    // divisor (of either sign) raises 2; sums and differences never raise. The
    // arithmetic itself is CValue's.
    static double Arithmetic(std::int32_t nId, double dLeft, double dRight)
    {
        switch (nId) {
        case BUILTIN_ADD:
            return CValue::CombineDoubles(ARITHMETIC_ADD, dLeft, dRight);
        case BUILTIN_SUBTRACT:
            return CValue::CombineDoubles(ARITHMETIC_SUBTRACT, dLeft, dRight);
        case BUILTIN_MULTIPLY: {
            const double dProduct = CValue::CombineDoubles(ARITHMETIC_MULTIPLY, dLeft, dRight);
            if (!std::isfinite(dProduct))
                throw CFormulaError(FERR_OVERFLOW);
            return dProduct;
        }
        default:
            if (dRight == 0.0)
                throw CFormulaError(FERR_DIVIDE_BY_ZERO);
            return CValue::CombineDoubles(ARITHMETIC_DIVIDE, dLeft, dRight);
        }
    }

    // Apply on doubles for a builtin whose traits are ON_DOUBLES_VALUE: the
    // value and the errors that Apply gives for VT_R8 operands holding them. A
    // one-operand builtin ignores dFirst.
    static double ApplyToReals(std::int32_t nId, double dFirst, double dSecond, int nAngleMode);
    // What went wrong when builtin nId raised nCode, in a few words of
    // English ("square root of a negative number"); for error messages only.
    static const char* FailureText(std::int32_t nId, std::int32_t nCode);
    // Whether the comparison nId (BUILTIN_EQUAL to BUILTIN_NOT_EQUAL) holds;
    // a NaN operand makes only "not equal" hold.
    static bool CompareReals(std::int32_t nId, double dLeft, double dRight)
    {
        switch (nId) {
        case BUILTIN_EQUAL:
            return dLeft == dRight;
        case BUILTIN_LESS:
            return dLeft < dRight;
        case BUILTIN_GREATER:
            return dLeft > dRight;
        default:
            return dLeft != dRight;
        }
    }
    // The power: a result that is not finite raises 3. Inline, as the double
    // program computes it without a call.
    static double Power(double dBase, double dExponent)
    {
        const double dPower = std::pow(dBase, dExponent);
        if (!std::isfinite(dPower))
            throw CFormulaError(FERR_OVERFLOW);
        return dPower;
    }
    // The sine and cosine of an angle in the unit of nAngleMode. Inline, as
    // the double program computes them without a call of ApplyToReals.
    static double Sine(double x, int nAngleMode);
    static double Cosine(double x, int nAngleMode);
    // The square root: a negative argument raises 1; -0.0 and NaN pass
    // through. Inline, as the double program computes it without a call.
    static double SquareRoot(double x)
    {
        if (x < 0.0)
            throw CFormulaError(FERR_INVALID);
        return std::sqrt(x);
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

// Radians, the unit a calculation that cares for speed uses, need no
// conversion and so no call: ConvertAngle leaves them as they are.
inline double CBuiltinEntry::Sine(double x, int nAngleMode)
{
    return std::sin(nAngleMode == ANGLE_RADIANS ? x : ConvertAngle(nAngleMode, x, 0));
}
inline double CBuiltinEntry::Cosine(double x, int nAngleMode)
{
    return std::cos(nAngleMode == ANGLE_RADIANS ? x : ConvertAngle(nAngleMode, x, 0));
}

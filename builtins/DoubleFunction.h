// A computation on doubles, as every evaluator takes it.
//
// Three evaluators compute on doubles: the tree's Apply when its operands are
// VT_R8, the double program one formula at a time, and the column program
// over blocks of rows. None of them writes a computation of its own; each
// takes a DOUBLE_FUNCTION and does two things with it: computes the value,
// which never raises, and checks the function's raising rule against the
// operands and the value. The tree and the double program throw the rule's
// error at once; the column program marks the rows of a block the rule
// refuses and has them calculated again one by one. So a rule written here
// is the rule of every evaluator, and a function defined once (a builtin's
// row in BuiltinTable.h) runs the same in all three.
//
// A function of one operand reads dSecond and ignores dFirst, as the tree's
// one-operand builtins read their second operand.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "values/FormulaError.h"

// The rows a block form computes at once: the column program's block.
inline constexpr std::size_t DOUBLE_BLOCK_ROWS = 512;

// When a function's value is refused, and with which error.
enum ERaises : std::int32_t {
    RAISES_NEVER = 0,         // every value stands
    RAISES_ZERO_DIVISOR = 1,  // dSecond is zero, of either sign: FERR_DIVIDE_BY_ZERO
    RAISES_NEGATIVE = 2,      // dSecond is below zero (-0.0 and NaN are not): FERR_INVALID
    RAISES_NOT_FINITE = 3,    // the value is infinite or NaN: FERR_OVERFLOW
};

// The value of the operands (dFirst, dSecond) in the angle unit nAngleMode.
using PFN_DOUBLE_VALUE = double (*)(double dFirst, double dSecond, int nAngleMode);

// The function over DOUBLE_BLOCK_ROWS rows: pResult[i] is the value of
// (pFirst[i], pSecond[i]) and pMarks[i] becomes 1.0 where the rule refuses row
// i, for the rows pMask holds (pMask[i] != 0.0; every row when pMask is null);
// other marks are left as they are. pResult and pMarks overlap no operand; a
// function of one operand is given its operand as pFirst too.
using PFN_DOUBLE_BLOCK = void (*)(const double* pFirst, const double* pSecond, const double* pMask, double* pResult,
                                  double* pMarks, int nAngleMode);

struct DOUBLE_FUNCTION {
    PFN_DOUBLE_VALUE pfnValue;  // null: the builtin is not computed on doubles
    ERaises eRaises;
    PFN_DOUBLE_BLOCK pfnBlock;  // null: no form of its own; computed one row at a time
};

// Whether eRaises refuses operands whose second is dSecond, whatever their
// value.
constexpr bool RefusesOperand(ERaises eRaises, double dSecond)
{
    return (eRaises == RAISES_ZERO_DIVISOR && dSecond == 0.0) || (eRaises == RAISES_NEGATIVE && dSecond < 0.0);
}

// Whether eRaises refuses the value dValue.
constexpr bool RefusesValue(ERaises eRaises, double dValue)
{
    return eRaises == RAISES_NOT_FINITE && !std::isfinite(dValue);
}

// Whether eRaises refuses the value dValue of operands whose second is dSecond.
constexpr bool Refuses(ERaises eRaises, double dSecond, double dValue)
{
    return RefusesOperand(eRaises, dSecond) || RefusesValue(eRaises, dValue);
}

// The error code a refusal under eRaises raises.
constexpr std::int32_t RefusalCode(ERaises eRaises)
{
    switch (eRaises) {
    case RAISES_ZERO_DIVISOR:
        return FERR_DIVIDE_BY_ZERO;
    case RAISES_NEGATIVE:
        return FERR_INVALID;
    default:
        return FERR_OVERFLOW;
    }
}

// Throws the error of a refusal under eRaises.
[[noreturn]] void ThrowRefusal(ERaises eRaises);

// The value of a function, or its refusal thrown as CFormulaError. The
// operands are checked before the value is computed and the value after, so
// that nothing but the value is needed once the function returns.
[[gnu::always_inline]] inline double ValueOrRefusal(const DOUBLE_FUNCTION& function, double dFirst, double dSecond,
                                                    int nAngleMode)
{
    if (RefusesOperand(function.eRaises, dSecond)) [[unlikely]]
        ThrowRefusal(function.eRaises);
    const double dValue = function.pfnValue(dFirst, dSecond, nAngleMode);
    if (RefusesValue(function.eRaises, dValue)) [[unlikely]]
        ThrowRefusal(function.eRaises);
    return dValue;
}

// The same for a function known while compiling, computed in place.
template <PFN_DOUBLE_VALUE pfnValue, ERaises eRaises>
[[gnu::always_inline]] inline double ValueOrRefusal(double dFirst, double dSecond, int nAngleMode)
{
    return ValueOrRefusal(DOUBLE_FUNCTION{pfnValue, eRaises, nullptr}, dFirst, dSecond, nAngleMode);
}

// Every row of a block, as the block form's contract says: value(dFirst,
// dSecond) gives a row's value, and eRaises marks the rows it refuses. Inline
// with a constant rule and value, the loops are plain enough to be vectorised.
template <class TValue>
[[gnu::always_inline]] inline void ComputeRows(TValue value, ERaises eRaises, const double* __restrict pFirst,
                                               const double* __restrict pSecond, const double* __restrict pMask,
                                               double* __restrict pResult, double* __restrict pMarks)
{
    constexpr std::size_t N = DOUBLE_BLOCK_ROWS;
    if (eRaises == RAISES_NEVER) {
        for (std::size_t i = 0; i < N; ++i)
            pResult[i] = value(pFirst[i], pSecond[i]);
    } else if (pMask == nullptr) {
        for (std::size_t i = 0; i < N; ++i) {
            const double dSecond = pSecond[i];
            const double dValue = value(pFirst[i], dSecond);
            pResult[i] = dValue;
            pMarks[i] = Refuses(eRaises, dSecond, dValue) ? 1.0 : pMarks[i];
        }
    } else {
        for (std::size_t i = 0; i < N; ++i) {
            const double dSecond = pSecond[i];
            const double dValue = value(pFirst[i], dSecond);
            pResult[i] = dValue;
            pMarks[i] = (Refuses(eRaises, dSecond, dValue) & (pMask[i] != 0.0)) ? 1.0 : pMarks[i];
        }
    }
}

// The function over a block (PFN_DOUBLE_BLOCK's contract): by its block form,
// or row by row when it has none.
void ComputeBlock(const DOUBLE_FUNCTION& function, const double* pFirst, const double* pSecond, const double* pMask,
                  double* pResult, double* pMarks, int nAngleMode);

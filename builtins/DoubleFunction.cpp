/*
 * Holds the out-of-line halves of the double computations: the thrower of a refusal's error, and
 * the block computation. The block computation hands a block to the function's own block form when
 * it has one, and otherwise runs ComputeRows over its one-row value.
 */
#include "builtins/DoubleFunction.h"

#include "platform/Assert.h"

void ThrowRefusal(ERaises eRaises)
{
    throw CFormulaError(RefusalCode(eRaises));
}

void ComputeBlock(const DOUBLE_FUNCTION& function, const double* pFirst, const double* pSecond, const double* pMask,
                  double* pResult, double* pMarks, int nAngleMode)
{
    // ComputeRows reads through restrict pointers, so the result may not alias an operand or the
    // marks.
    FORMULA_ASSERT(function.pfnValue != nullptr && pResult != pFirst && pResult != pSecond && pResult != pMarks);
    if (function.pfnBlock != nullptr) {
        function.pfnBlock(pFirst, pSecond, pMask, pResult, pMarks, nAngleMode);
        return;
    }
    // The lambda captures a plain pointer and the angle mode rather than the whole function.
    const PFN_DOUBLE_VALUE pfnValue = function.pfnValue;
    ComputeRows([=](double dFirst, double dSecond) { return pfnValue(dFirst, dSecond, nAngleMode); },
                function.eRaises, pFirst, pSecond, pMask, pResult, pMarks);
}

// The out-of-line parts of the builtins' computations on doubles, and their
// block forms. This file is compiled without contraction into fused
// multiply-adds and without errno for the square root, neither of which
// changes a value, so that the block forms' loops (ComputeRows) are
// vectorised at -O2: each runs over exactly DOUBLE_BLOCK_ROWS rows, through
// pointers that never alias one that is written, and uses temporaries rather
// than conditional reads.
#include "builtins/BuiltinDoubles.h"

#include "builtins/BuiltinTable.h"

namespace {

// A quarter turn in degrees and in grads, and the reciprocals the conversion
// to radians multiplies by.
constexpr double DEGREES_PER_QUARTER = 90.0;
constexpr double QUARTERS_PER_DEGREE = 1.0 / 90.0;
constexpr double GRADS_PER_QUARTER = 100.0;
constexpr double QUARTERS_PER_GRAD = 0.01;

static_assert(QUARTERS_PER_DEGREE == 0.011111111111111112, "1/90 rounds to this double");

}  // namespace

// The quarter turn q = asin(1) is computed at each call; the products and
// quotients are evaluated left to right, so that asin(1) in degrees is 90
// exactly (q / q * 90) and in grads 100.
double ConvertAngle(int nAngleMode, double dValue, int bFromRadians)
{
    const double dQuarter = std::asin(1.0);
    switch (nAngleMode) {
    case ANGLE_DEGREES:
        return bFromRadians != 0 ? dValue / dQuarter * DEGREES_PER_QUARTER : dQuarter * dValue * QUARTERS_PER_DEGREE;
    case ANGLE_GRADS:
        return bFromRadians != 0 ? dValue / dQuarter * GRADS_PER_QUARTER : dQuarter * dValue * QUARTERS_PER_GRAD;
    default:
        return dValue;
    }
}

namespace BuiltinDoubles {

double Factorial(double x)
{
    const double dFloor = std::floor(x);
    if (!(dFloor >= 1.0))
        return 1.0;
    const std::int64_t nLast =
        dFloor >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int64_t>(dFloor);
    double dProduct = 1.0;
    for (std::int64_t i = 1; i <= nLast && !std::isinf(dProduct); ++i)
        dProduct *= static_cast<double>(i);
    return dProduct;
}

template <std::int32_t nId>
void Block(const double* pFirst, const double* pSecond, const double* pMask, double* pResult, double* pMarks,
           int nAngleMode)
{
    constexpr DOUBLE_FUNCTION FUNCTION = BuiltinTraits(nId).onDoubles;
    static_assert(FUNCTION.pfnBlock == &Block<nId>, "a block form is the form its own row names");
    ComputeRows([=](double dFirst, double dSecond) { return FUNCTION.pfnValue(dFirst, dSecond, nAngleMode); },
                FUNCTION.eRaises, pFirst, pSecond, pMask, pResult, pMarks);
}

// Every block form a traits row names; a row naming one not made here does
// not link.
template void Block<BUILTIN_ADD>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_SUBTRACT>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_MULTIPLY>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_DIVIDE>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_NEGATE>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_SQRT>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_EQUAL>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_LESS>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_GREATER>(const double*, const double*, const double*, double*, double*, int);
template void Block<BUILTIN_NOT_EQUAL>(const double*, const double*, const double*, double*, double*, int);

}  // namespace BuiltinDoubles

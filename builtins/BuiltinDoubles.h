// What each builtin computes on doubles: the one definition that the traits
// table (BuiltinTable.h) gives every evaluator. Each value is a plain function
// that never raises; the rule under which it raises is in the builtin's row
// beside it. The functions are inline, so that an evaluator that calls one by
// its constant row (the double program's own codes) computes it in place.
//
// Angles: the circular and hyperbolic functions and atan2 take their arguments
// in the engine's unit and convert them to radians; the inverse circular
// functions convert their results back. Radians, the unit a calculation that
// cares for speed uses, need no conversion and so no call.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "builtins/BuiltinIds.h"
#include "builtins/DoubleFunction.h"
#include "values/Value.h"

// Converts an angle between the unit of nAngleMode and radians: to radians
// when bFromRadians is 0, from radians otherwise.
double ConvertAngle(int nAngleMode, double dValue, int bFromRadians);

namespace BuiltinDoubles {

inline double ToRadians(int nAngleMode, double x)
{
    return nAngleMode == ANGLE_RADIANS ? x : ConvertAngle(nAngleMode, x, 0);
}
inline double FromRadians(int nAngleMode, double x)
{
    return nAngleMode == ANGLE_RADIANS ? x : ConvertAngle(nAngleMode, x, 1);
}

// 1 x 2 x ... x floor(x) in doubles. A NaN or anything below 1 gives 1.0; a
// floor beyond the 32-bit range is clamped to it, and the product stops once
// it is infinite (from 171 on), so a huge argument costs 171 steps.
double Factorial(double x);

// The four operators are CValue's arithmetic on doubles.
inline double Add(double a, double b, int) { return CValue::CombineDoubles(ARITHMETIC_ADD, a, b); }
inline double Subtract(double a, double b, int) { return CValue::CombineDoubles(ARITHMETIC_SUBTRACT, a, b); }
inline double Multiply(double a, double b, int) { return CValue::CombineDoubles(ARITHMETIC_MULTIPLY, a, b); }
inline double Divide(double a, double b, int) { return CValue::CombineDoubles(ARITHMETIC_DIVIDE, a, b); }
inline double Power(double a, double b, int) { return std::pow(a, b); }
// The C remainder, with the sign of the dividend; by 0.0 it is NaN.
inline double Remainder(double a, double b, int) { return std::fmod(a, b); }
// Both coordinates scale by the same factor, so the angle is the same in
// every mode, and it is given in radians.
inline double Atan2(double a, double b, int n) { return std::atan2(ToRadians(n, a), ToRadians(n, b)); }

inline double Negate(double, double x, int) { return -x; }
inline double Reciprocal(double, double x, int) { return 1.0 / x; }
inline double Square(double, double x, int) { return x * x; }
inline double SquareRoot(double, double x, int) { return std::sqrt(x); }
inline double Acos(double, double x, int n) { return FromRadians(n, std::acos(x)); }
inline double Asin(double, double x, int n) { return FromRadians(n, std::asin(x)); }
inline double Atan(double, double x, int n) { return FromRadians(n, std::atan(x)); }
inline double Exp10(double, double x, int) { return std::pow(10.0, x); }
inline double Cos(double, double x, int n) { return std::cos(ToRadians(n, x)); }
inline double Sin(double, double x, int n) { return std::sin(ToRadians(n, x)); }
inline double Tan(double, double x, int n) { return std::tan(ToRadians(n, x)); }
inline double Log10(double, double x, int) { return std::log10(x); }
inline double Ln(double, double x, int) { return std::log(x); }
inline double Exp(double, double x, int) { return std::exp(x); }
inline double Fact(double, double x, int) { return Factorial(x); }
inline double Floor(double, double x, int) { return std::floor(x); }
inline double Frac(double, double x, int) { return x - std::floor(x); }
inline double Abs(double, double x, int) { return std::fabs(x); }
inline double Ceil(double, double x, int) { return std::ceil(x); }
// A NaN has no sign: it stays NaN.
inline double Sign(double, double x, int) { return std::isnan(x) ? x : (x > 0.0) - (x < 0.0); }
inline double Trunc(double, double x, int) { return x > 0.0 ? std::floor(x) : std::ceil(x); }
// Halves go away from zero. std::round does exactly that; floor(x + 0.5)
// would also round 0.49999999999999994 and odd integers above 2^52 up,
// because the addition itself rounds.
inline double Round(double, double x, int) { return std::round(x); }
inline double Sinh(double, double x, int n) { return std::sinh(ToRadians(n, x)); }
inline double Cosh(double, double x, int n) { return std::cosh(ToRadians(n, x)); }
inline double Tanh(double, double x, int n) { return std::tanh(ToRadians(n, x)); }

// The comparisons give 1.0 where they hold and +0.0 where not; a NaN
// operand makes only "not equal" hold.
inline double Equal(double a, double b, int) { return static_cast<double>(a == b); }
inline double Less(double a, double b, int) { return static_cast<double>(a < b); }
inline double Greater(double a, double b, int) { return static_cast<double>(a > b); }
inline double NotEqual(double a, double b, int) { return static_cast<double>(a != b); }

// The block forms of the builtins that have one (the traits rows name them),
// compiled for vector instructions in BuiltinDoubles.cpp: the builtin's own
// value and rule over a block.
template <std::int32_t nId>
void Block(const double* pFirst, const double* pSecond, const double* pMask, double* pResult, double* pMarks,
           int nAngleMode);

}  // namespace BuiltinDoubles

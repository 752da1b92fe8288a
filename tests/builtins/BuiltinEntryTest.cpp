// Evaluation of every builtin id: result values and types, wrapping, errors,
// angle modes, aggregates and the per-thread random generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIds.h"
#include "builtins/BuiltinDoubles.h"
#include "builtins/BuiltinTable.h"
#include "tests/support/ValueText.h"
#include "values/FormulaError.h"
#include "values/Text.h"

namespace {

// Serves both as an input and as an expected result; ExpectValue accepts any NaN when this is
// expected, since NaN never compares equal to itself.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Expected for exp, exp10 and factorial results past the double range, and negated for logarithms
// of zero; ExpectValue compares infinities exactly, so their sign is checked too.
constexpr double INF = std::numeric_limits<double>::infinity();
// Rows compare radian answers of acos(0), asin(1) and atan2(1, 0) against this with tolerance 0,
// so it must be exactly the double those functions return.
constexpr double QUARTER_TURN = 1.5707963267948966;  // asin(1.0)

// Builds a VT_I2 value through SetShort; the rows use it for 16-bit wrapping, e.g. 30000 + 30000 =
// 60000, less 65536, gives -5536.
CValue I2(std::int16_t n)
{
    CValue v;
    v.SetShort(n);
    return v;
}

// Builds a VT_I4 value through SetLong, the 32-bit counterpart of I2 for wrapping rows such as
// 2147483647 + 1.
CValue I4(std::int32_t n)
{
    CValue v;
    v.SetLong(n);
    return v;
}

// Builds a VT_R8 value through SetDouble; NaN, infinities and -0.0 pass through unchanged as
// inputs.
CValue R8(double d)
{
    CValue v;
    v.SetDouble(d);
    return v;
}

// Builds a VT_BSTR value by hand: a VARIANT is initialised, given a string from AllocBstr and
// attached to a new CValue. The rows need text because its numeric reading differs by builtin: "3"
// as ADD's second operand counts as 3, but as its first gives an empty result.
CValue Str(std::string_view strText)
{
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BSTR;
    var.bstrVal = AllocBstr(strText);
    CValue v;
    v.Attach(var);
    return v;
}

// A default CValue. Depending on the builtin it is the unused operand, an operand that gives an
// empty result (ADD first), or a refused divisor (DIVIDE, MOD).
CValue Empty() { return CValue(); }

// A VT_ARRAY | VT_VARIANT value over a new SAFEARRAY with the given bounds
// (one per dimension, leftmost first), filled in memory order.
CValue Array(std::vector<SAFEARRAYBOUND> bounds, const std::vector<CValue>& elements)
{
    // gtest's ASSERT_ macros need a function returning void, so failures while building the array
    // are recorded with EXPECT_ instead.
    SAFEARRAY* pArray = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data());
    EXPECT_NE(pArray, nullptr);
    void* pData = nullptr;
    EXPECT_EQ(SafeArrayAccessData(pArray, &pData), S_OK);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const VARIANT src = elements[i].GetVariant();
        // VariantCopy duplicates strings and nested arrays, so each element is the array's own
        // value, not shared with the temporary CValues in elements.
        VariantCopy(&static_cast<VARIANT*>(pData)[i], &src);
    }
    // The lock taken by SafeArrayAccessData is released before the array goes into a VARIANT; each
    // access call is paired with one unaccess call.
    SafeArrayUnaccessData(pArray);
    VARIANT var;
    VariantInit(&var);
    // VT_ARRAY | VT_VARIANT is the tag the aggregate builtins read; UnreadableArraysGiveEmpty
    // shows that other element types under this tag give an empty result.
    var.vt = VT_ARRAY | VT_VARIANT;
    var.parray = pArray;
    CValue v;
    v.Attach(var);
    return v;
}

// A one-dimensional array with lower bound 0. SAFEARRAYBOUND is {count, lower bound}, so {3, 1} in
// the aggregate rows means three elements indexed from 1.
CValue Array(const std::vector<CValue>& elements)
{
    return Array({{static_cast<ULONG>(elements.size()), 0}}, elements);
}

// An array whose elements are all VT_R8, for aggregate rows that need no mixed types.
CValue Numbers(std::initializer_list<double> values)
{
    std::vector<CValue> elements;
    for (double d : values)
        elements.push_back(R8(d));
    return Array(elements);
}

// Creates a throwaway CBuiltinEntry for nId with fixed traits (2, NAMESET_USER, SYNTAX_INFIX) and
// applies it. The operands are parameters by value, so Apply works on this function's own CValue
// objects, not on the caller's variables. The mode defaults to degrees, which matters only for
// angle builtins.
CValue Evaluate(std::int32_t nId, CValue first, CValue second, int nMode = ANGLE_DEGREES)
{
    const CBuiltinEntry entry(nId, "", 2, 0, 0, "", NAMESET_USER, SYNTAX_INFIX);
    return entry.Apply(first, second, nMode);
}

// The error code Apply throws, or -1 when it returns.
std::int32_t ErrorOf(std::int32_t nId, CValue first, CValue second, int nMode = ANGLE_DEGREES)
{
    try {
        Evaluate(nId, std::move(first), std::move(second), nMode);
    } catch (const CFormulaError& error) {
        // Only CFormulaError is caught; any other exception propagates and fails the calling test.
        return error.m_nCode;
    }
    // An error row then fails with -1 against its expected code.
    return -1;
}

// Compares a result with an expected type and number. NaN expects NaN; a zero
// expects the sign of zero as well; dTolerance 0 means exactly.
void ExpectValue(const CValue& actual, VARTYPE vtExpected, double dExpected, double dTolerance = 0.0)
{
    const VARIANT var = actual.GetVariant();
    // ASSERT_ returns from this helper on a type mismatch, so the union member read below always
    // matches the tag.
    ASSERT_EQ(var.vt, vtExpected) << "actual " << Describe(actual);
    switch (var.vt) {
    case VT_I2:
        // dExpected is cast to the integer type, so integer rows give whole numbers; a row for
        // INT_MIN writes it as -2147483647.0 - 1.
        EXPECT_EQ(var.iVal, static_cast<std::int16_t>(dExpected)) << "actual " << Describe(actual);
        break;
    case VT_I4:
        EXPECT_EQ(var.lVal, static_cast<std::int32_t>(dExpected)) << "actual " << Describe(actual);
        break;
    case VT_R8:
        // NaN needs its own test because EXPECT_EQ(NaN, NaN) fails.
        if (std::isnan(dExpected))
            EXPECT_TRUE(std::isnan(var.dblVal)) << "actual " << Describe(actual);
        else if (dTolerance != 0.0)
            EXPECT_NEAR(var.dblVal, dExpected, dTolerance) << "actual " << Describe(actual);
        else {
            // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is checked separately. This
            // separates NEGATE of 0.0, which must give -0.0, from a result of +0.0.
            EXPECT_EQ(var.dblVal, dExpected) << "actual " << Describe(actual);
            EXPECT_EQ(std::signbit(var.dblVal), std::signbit(dExpected)) << "actual " << Describe(actual);
        }
        break;
    // VT_EMPTY, VT_BSTR and array results are checked on type alone; dExpected is ignored, and
    // rows give 0.
    default:
        break;
    }
}

// One row of RunApplyCases: the two operands, the angle mode, the expected result type and value,
// and a tolerance where 0 means exact equality.
struct ApplyCase {
    std::int32_t nId;
    CValue first;
    CValue second;
    int nMode;
    VARTYPE vtResult;
    double dResult;
    double dTolerance;
};

void RunApplyCases(const std::vector<ApplyCase>& cases)
{
    for (const ApplyCase& c : cases) {
        // Describe comes from ValueText and names each row's operands, so a failing row in a long
        // table can be identified.
        SCOPED_TRACE("id " + std::to_string(c.nId) + " (" + Describe(c.first) + ", " + Describe(c.second) +
                     ") mode " + std::to_string(c.nMode));
        ExpectValue(Evaluate(c.nId, c.first, c.second, c.nMode), c.vtResult, c.dResult, c.dTolerance);
    }
}

// Short aliases keep each table row on one line.
constexpr int DEG = ANGLE_DEGREES;
constexpr int RAD = ANGLE_RADIANS;
constexpr int GRAD = ANGLE_GRADS;

TEST(BuiltinEntryApply, Operators)
{
    // Wrapping rows worked: 100000 * 100000 = 10^10, minus 2 * 2^32 leaves 1410065408; 300 * 300 =
    // 90000, minus 65536 leaves 24464; SHL of 20000 gives 40000, which wraps to -25536. INT_MIN /
    // -1 and -(-32768) stay unchanged, while MOD by -1 of either minimum gives 0. SHR of -3 gives
    // -2, so halving rounds toward minus infinity. Bitwise rows read 2.7 as 3 (12 & 3 = 0) and
    // 70000 as 0 in a 16-bit first operand (1 ^ 0 = 1).
    RunApplyCases({
        // copies and assignment
        {BUILTIN_COPY, Empty(), I4(7), DEG, VT_I4, 7, 0},
        {BUILTIN_COPY_ARRAY, Empty(), R8(2.5), DEG, VT_R8, 2.5, 0},
        {BUILTIN_ASSIGN, I2(3), Empty(), DEG, VT_I2, 3, 0},
        // addition: the type of `first` decides; integers wrap
        {BUILTIN_ADD, I2(30000), I2(30000), DEG, VT_I2, -5536, 0},
        {BUILTIN_ADD, I4(2147483647), I4(1), DEG, VT_I4, -2147483647.0 - 1, 0},
        {BUILTIN_ADD, R8(1.5), I4(2), DEG, VT_R8, 3.5, 0},
        {BUILTIN_ADD, I4(4), Str("3"), DEG, VT_I4, 7, 0},
        {BUILTIN_ADD, I4(7), R8(2.5), DEG, VT_I4, 9, 0},  // 2.5 reads as 2 (ties to even)
        {BUILTIN_ADD, Str("3"), I4(4), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_ADD, Empty(), I4(1), DEG, VT_EMPTY, 0, 0},
        // subtraction
        {BUILTIN_SUBTRACT, I2(-32768), I2(1), DEG, VT_I2, 32767, 0},
        {BUILTIN_SUBTRACT, R8(1), R8(0.25), DEG, VT_R8, 0.75, 0},
        {BUILTIN_SUBTRACT, I4(5), Str("no number"), DEG, VT_I4, 5, 0},
        // multiplication
        {BUILTIN_MULTIPLY, I4(100000), I4(100000), DEG, VT_I4, 1410065408, 0},
        {BUILTIN_MULTIPLY, R8(2.5), I2(4), DEG, VT_R8, 10, 0},
        {BUILTIN_MULTIPLY, I2(300), I2(300), DEG, VT_I2, 24464, 0},
        {BUILTIN_MULTIPLY, Empty(), I4(3), DEG, VT_EMPTY, 0, 0},
        // division truncates toward zero for integer dividends
        {BUILTIN_DIVIDE, I4(7), I4(-2), DEG, VT_I4, -3, 0},
        {BUILTIN_DIVIDE, R8(7), I4(2), DEG, VT_R8, 3.5, 0},
        {BUILTIN_DIVIDE, I4(7), R8(2.0), DEG, VT_I4, 3, 0},
        {BUILTIN_DIVIDE, I4(7), R8(2.7), DEG, VT_I4, 2, 0},
        {BUILTIN_DIVIDE, Empty(), I4(2), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_DIVIDE, I4(-2147483647 - 1), I4(-1), DEG, VT_I4, -2147483647.0 - 1, 0},
        {BUILTIN_DIVIDE, I2(-32768), I2(-1), DEG, VT_I2, -32768, 0},
        // prefix minus by the type of `second`, wrapping
        {BUILTIN_NEGATE, Empty(), I2(-32768), DEG, VT_I2, -32768, 0},
        {BUILTIN_NEGATE, Empty(), I2(5), DEG, VT_I2, -5, 0},
        {BUILTIN_NEGATE, Empty(), I4(-2147483647 - 1), DEG, VT_I4, -2147483647.0 - 1, 0},
        {BUILTIN_NEGATE, Empty(), R8(2.5), DEG, VT_R8, -2.5, 0},
        {BUILTIN_NEGATE, Empty(), R8(0.0), DEG, VT_R8, -0.0, 0},
        {BUILTIN_NEGATE, Empty(), Str("3"), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_NEGATE, Empty(), Empty(), DEG, VT_EMPTY, 0, 0},
        // power, always a double
        {BUILTIN_POWER, R8(2), R8(10), DEG, VT_R8, 1024, 0},
        {BUILTIN_POWER, I4(2), I4(3), DEG, VT_R8, 8, 0},
        {BUILTIN_POWER, Str("9"), R8(0.5), DEG, VT_R8, 3, 0},
        {BUILTIN_POWER, Empty(), R8(0), DEG, VT_R8, 1, 0},
        // bitwise: `second` read in the type of `first`
        {BUILTIN_BITAND, I4(12), I4(10), DEG, VT_I4, 8, 0},
        {BUILTIN_BITAND, I2(12), R8(2.7), DEG, VT_I2, 0, 0},  // 2.7 reads as 3
        {BUILTIN_BITOR, I4(12), I4(10), DEG, VT_I4, 14, 0},
        {BUILTIN_BITOR, I2(-32768), I2(1), DEG, VT_I2, -32767, 0},
        {BUILTIN_BITXOR, I4(12), I4(10), DEG, VT_I4, 6, 0},
        {BUILTIN_BITXOR, I2(5), I4(3), DEG, VT_I2, 6, 0},
        {BUILTIN_BITXOR, I2(1), I4(70000), DEG, VT_I2, 1, 0},  // 70000 does not fit: reads as 0
        {BUILTIN_BITNOT, Empty(), I2(0), DEG, VT_I2, -1, 0},
        {BUILTIN_BITNOT, Empty(), I4(5), DEG, VT_I4, -6, 0},
        // remainder: sign of the dividend
        {BUILTIN_MOD, I4(-7), I4(2), DEG, VT_I4, -1, 0},
        {BUILTIN_MOD, I2(7), I2(-2), DEG, VT_I2, 1, 0},
        {BUILTIN_MOD, I4(7), R8(2.4), DEG, VT_I4, 1, 0},
        {BUILTIN_MOD, R8(-7), R8(2), DEG, VT_R8, -1, 0},
        {BUILTIN_MOD, R8(5.5), I4(2), DEG, VT_R8, 1.5, 0},
        {BUILTIN_MOD, I2(-32768), I2(-1), DEG, VT_I2, 0, 0},
        {BUILTIN_MOD, I4(-2147483647 - 1), I4(-1), DEG, VT_I4, 0, 0},
        {BUILTIN_MOD, R8(5), R8(0), DEG, VT_R8, NaN, 0},
        {BUILTIN_MOD, Str("7"), Str("2"), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_MOD, Empty(), I4(2), DEG, VT_EMPTY, 0, 0},
        // doubling and halving
        {BUILTIN_SHL, Empty(), I2(20000), DEG, VT_I2, -25536, 0},
        {BUILTIN_SHL, Empty(), I4(-3), DEG, VT_I4, -6, 0},
        {BUILTIN_SHL, Empty(), I4(1073741824), DEG, VT_I4, -2147483647.0 - 1, 0},
        {BUILTIN_SHR, Empty(), I4(-3), DEG, VT_I4, -2, 0},
        {BUILTIN_SHR, Empty(), I4(3), DEG, VT_I4, 1, 0},
        {BUILTIN_SHR, Empty(), I2(-32768), DEG, VT_I2, -16384, 0},
        // comparisons read doubles and give VT_I4; NaN follows IEEE
        {BUILTIN_EQUAL, I4(2), R8(2.0), DEG, VT_I4, 1, 0},
        {BUILTIN_EQUAL, Str("abc"), Str("xyz"), DEG, VT_I4, 1, 0},
        {BUILTIN_EQUAL, Str("2.5"), R8(2.5), DEG, VT_I4, 1, 0},
        {BUILTIN_EQUAL, R8(NaN), R8(NaN), DEG, VT_I4, 0, 0},
        {BUILTIN_LESS, Empty(), R8(-1), DEG, VT_I4, 0, 0},
        {BUILTIN_LESS, I2(1), I4(2), DEG, VT_I4, 1, 0},
        {BUILTIN_LESS, R8(NaN), R8(1), DEG, VT_I4, 0, 0},
        {BUILTIN_GREATER, R8(3), Str("2.5"), DEG, VT_I4, 1, 0},
        {BUILTIN_GREATER, R8(NaN), R8(-1), DEG, VT_I4, 0, 0},
        {BUILTIN_NOT_EQUAL, I4(1), I4(2), DEG, VT_I4, 1, 0},
        {BUILTIN_NOT_EQUAL, R8(2), I2(2), DEG, VT_I4, 0, 0},
        {BUILTIN_NOT_EQUAL, R8(NaN), R8(NaN), DEG, VT_I4, 1, 0},
        // ids without a computation
        {8, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {25, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_OPEN, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_CLOSE, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {1006, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_CONDITIONAL, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {1028, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
        {-1, I4(1), I4(2), DEG, VT_EMPTY, 0, 0},
    });
}

// Unary builtins read only `second`, so these rows pass Empty() as `first`, except ATAN2, which
// takes both.
TEST(BuiltinEntryApply, Functions)
{
    // Worked rows: factorial floors 5.9 to 5 and gives 120; 171! exceeds the double range and
    // gives INF, while negative and NaN arguments give 1. ROUND sends halves away from zero (2.5
    // to 3, -2.5 to -3) and leaves 2^52 + 1 as it is. FRAC(-2.3) = 0.7, so FRAC is x minus
    // floor(x). sinh of 90 degrees is sinh(pi/2) = 2.3013…, and cosh of 100 grads is cosh(pi/2).
    RunApplyCases({
        {BUILTIN_RECIPROCAL, Empty(), R8(4), DEG, VT_R8, 0.25, 0},
        {BUILTIN_RECIPROCAL, Empty(), I4(-2), DEG, VT_R8, -0.5, 0},
        // square keeps the operand's type and wraps
        {BUILTIN_SQUARE, Empty(), I2(300), DEG, VT_I2, 24464, 0},
        {BUILTIN_SQUARE, Empty(), I4(-3), DEG, VT_I4, 9, 0},
        {BUILTIN_SQUARE, Empty(), R8(1.5), DEG, VT_R8, 2.25, 0},
        {BUILTIN_SQUARE, Empty(), Str("3"), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_SQRT, Empty(), R8(16), DEG, VT_R8, 4, 0},
        {BUILTIN_SQRT, Empty(), R8(-0.0), DEG, VT_R8, -0.0, 0},
        {BUILTIN_SQRT, Empty(), Str("9"), DEG, VT_R8, 3, 0},
        {BUILTIN_SQRT, Empty(), R8(NaN), DEG, VT_R8, NaN, 0},
        // inverse circular functions answer in the angle unit
        {BUILTIN_ACOS, Empty(), R8(0), DEG, VT_R8, 90, 0},
        {BUILTIN_ACOS, Empty(), R8(0), GRAD, VT_R8, 100, 0},
        {BUILTIN_ACOS, Empty(), R8(0), RAD, VT_R8, QUARTER_TURN, 0},
        {BUILTIN_ASIN, Empty(), R8(1), DEG, VT_R8, 90, 0},
        {BUILTIN_ASIN, Empty(), R8(1), GRAD, VT_R8, 100, 0},
        {BUILTIN_ASIN, Empty(), R8(1), RAD, VT_R8, QUARTER_TURN, 0},
        {BUILTIN_ASIN, Empty(), R8(2), DEG, VT_R8, NaN, 0},
        {BUILTIN_ATAN, Empty(), R8(1), DEG, VT_R8, 45, 0},
        {BUILTIN_ATAN, Empty(), R8(1), GRAD, VT_R8, 50, 0},
        {BUILTIN_EXP10, Empty(), R8(2), DEG, VT_R8, 100, 0},
        {BUILTIN_EXP10, Empty(), R8(400), DEG, VT_R8, INF, 0},
        // circular functions take the angle unit
        {BUILTIN_COS, Empty(), R8(60), DEG, VT_R8, 0.5, 1e-15},
        {BUILTIN_COS, Empty(), R8(0), GRAD, VT_R8, 1, 0},
        {BUILTIN_COS, Empty(), R8(100), GRAD, VT_R8, 0, 1e-15},
        {BUILTIN_SIN, Empty(), R8(90), DEG, VT_R8, 1, 0},
        {BUILTIN_SIN, Empty(), R8(100), GRAD, VT_R8, 1, 0},
        {BUILTIN_SIN, Empty(), R8(QUARTER_TURN), RAD, VT_R8, 1, 0},
        {BUILTIN_SIN, Empty(), R8(30), DEG, VT_R8, 0.5, 1e-15},
        {BUILTIN_TAN, Empty(), R8(45), DEG, VT_R8, 1, 1e-15},
        {BUILTIN_TAN, Empty(), R8(50), GRAD, VT_R8, 1, 1e-15},
        // logarithms and exponentials
        {BUILTIN_LOG10, Empty(), R8(1000), DEG, VT_R8, 3, 0},
        {BUILTIN_LOG10, Empty(), R8(0), DEG, VT_R8, -INF, 0},
        {BUILTIN_LOG10, Empty(), R8(NaN), DEG, VT_R8, NaN, 0},
        {BUILTIN_LN, Empty(), R8(1), DEG, VT_R8, 0, 0},
        {BUILTIN_LN, Empty(), R8(0), DEG, VT_R8, -INF, 0},
        {BUILTIN_LN, Empty(), R8(-0.0), DEG, VT_R8, -INF, 0},
        {BUILTIN_EXP, Empty(), R8(0), DEG, VT_R8, 1, 0},
        {BUILTIN_EXP, Empty(), R8(1), DEG, VT_R8, 2.718281828459045, 1e-15},
        {BUILTIN_EXP, Empty(), R8(1000), DEG, VT_R8, INF, 0},
        // factorial of the floor; clamped outside the 32-bit range
        {BUILTIN_FACTORIAL, Empty(), R8(5.9), DEG, VT_R8, 120, 0},
        {BUILTIN_FACTORIAL, Empty(), I4(5), DEG, VT_R8, 120, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(0), DEG, VT_R8, 1, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(-3), DEG, VT_R8, 1, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(170), DEG, VT_R8, 7.257415615307999e306, 1e292},
        {BUILTIN_FACTORIAL, Empty(), R8(171), DEG, VT_R8, INF, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(1e10), DEG, VT_R8, INF, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(INF), DEG, VT_R8, INF, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(-1e300), DEG, VT_R8, 1, 0},
        {BUILTIN_FACTORIAL, Empty(), R8(NaN), DEG, VT_R8, 1, 0},
        // rounding family
        {BUILTIN_FLOOR, Empty(), R8(-2.5), DEG, VT_R8, -3, 0},
        {BUILTIN_FLOOR, Empty(), I4(7), DEG, VT_R8, 7, 0},
        {BUILTIN_INT, Empty(), R8(-2.5), DEG, VT_R8, -3, 0},
        {BUILTIN_FRAC, Empty(), R8(-2.3), DEG, VT_R8, 0.7, 1e-15},
        {BUILTIN_FRAC, Empty(), R8(2.75), DEG, VT_R8, 0.75, 0},
        {BUILTIN_FRAC, Empty(), R8(-3), DEG, VT_R8, 0, 0},
        {BUILTIN_CEIL, Empty(), R8(-2.5), DEG, VT_R8, -2, 0},
        {BUILTIN_CEIL, Empty(), R8(2.1), DEG, VT_R8, 3, 0},
        {BUILTIN_TRUNC, Empty(), R8(-2.7), DEG, VT_R8, -2, 0},
        {BUILTIN_TRUNC, Empty(), R8(2.7), DEG, VT_R8, 2, 0},
        {BUILTIN_ROUND, Empty(), R8(2.5), DEG, VT_R8, 3, 0},
        {BUILTIN_ROUND, Empty(), R8(-2.5), DEG, VT_R8, -3, 0},
        {BUILTIN_ROUND, Empty(), R8(-2.4), DEG, VT_R8, -2, 0},
        {BUILTIN_ROUND, Empty(), R8(-2.6), DEG, VT_R8, -3, 0},
        {BUILTIN_ROUND, Empty(), R8(-2.0), DEG, VT_R8, -2, 0},
        {BUILTIN_ROUND, Empty(), R8(0.49999999999999994), DEG, VT_R8, 0, 0},
        {BUILTIN_ROUND, Empty(), R8(4503599627370497.0), DEG, VT_R8, 4503599627370497.0, 0},
        {BUILTIN_ROUND, Empty(), R8(NaN), DEG, VT_R8, NaN, 0},
        // absolute value and sign keep integer types
        {BUILTIN_ABS, Empty(), I2(-32768), DEG, VT_I2, -32768, 0},
        {BUILTIN_ABS, Empty(), I2(-5), DEG, VT_I2, 5, 0},
        {BUILTIN_ABS, Empty(), I4(-2147483647 - 1), DEG, VT_I4, -2147483647.0 - 1, 0},
        {BUILTIN_ABS, Empty(), I4(-7), DEG, VT_I4, 7, 0},
        {BUILTIN_ABS, Empty(), R8(-2.5), DEG, VT_R8, 2.5, 0},
        {BUILTIN_ABS, Empty(), Str("-3"), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_SIGN, Empty(), I4(-5), DEG, VT_I4, -1, 0},
        {BUILTIN_SIGN, Empty(), I2(0), DEG, VT_I2, 0, 0},
        {BUILTIN_SIGN, Empty(), I2(7), DEG, VT_I2, 1, 0},
        {BUILTIN_SIGN, Empty(), R8(-0.5), DEG, VT_R8, -1, 0},
        {BUILTIN_SIGN, Empty(), R8(0), DEG, VT_R8, 0, 0},
        {BUILTIN_SIGN, Empty(), R8(NaN), DEG, VT_R8, NaN, 0},
        {BUILTIN_SIGN, Empty(), Str("4"), DEG, VT_EMPTY, 0, 0},
        {BUILTIN_SIGN, Empty(), Empty(), DEG, VT_EMPTY, 0, 0},
        // hyperbolic functions convert their argument to radians
        {BUILTIN_SINH, Empty(), R8(0), DEG, VT_R8, 0, 0},
        {BUILTIN_SINH, Empty(), R8(1), RAD, VT_R8, 1.1752011936438014, 1e-15},
        {BUILTIN_SINH, Empty(), R8(90), DEG, VT_R8, 2.3012989023072947, 1e-15},
        {BUILTIN_COSH, Empty(), R8(0), GRAD, VT_R8, 1, 0},
        {BUILTIN_COSH, Empty(), R8(100), GRAD, VT_R8, 2.5091784786580567, 1e-15},
        {BUILTIN_TANH, Empty(), R8(0), DEG, VT_R8, 0, 0},
        {BUILTIN_TANH, Empty(), R8(1000), RAD, VT_R8, 1, 0},
        // two-argument arctangent: radians whatever the mode
        {BUILTIN_ATAN2, R8(1), R8(1), DEG, VT_R8, 0.7853981633974483, 0},
        {BUILTIN_ATAN2, R8(1), R8(1), RAD, VT_R8, 0.7853981633974483, 0},
        {BUILTIN_ATAN2, R8(1), R8(1), GRAD, VT_R8, 0.7853981633974483, 0},
        {BUILTIN_ATAN2, R8(1), R8(0), DEG, VT_R8, QUARTER_TURN, 0},
        {BUILTIN_ATAN2, R8(0), R8(-1), GRAD, VT_R8, 3.141592653589793, 0},
    });
}

// No mode field: ErrorOf runs every error row in degrees.
struct ErrorCase {
    std::int32_t nId;
    CValue first;
    CValue second;
    std::int32_t nCode;
};

TEST(BuiltinEntryApply, Errors)
{
    // Worked rows: DIVIDE I4(7) by R8(0.4) reads 0.4 as the integer 0, and I2(7) by I4(70000)
    // reads 70000 as 0 in 16 bits, so both count as division by zero. Any non-finite result counts
    // as overflow, including NaN from (-8)^(1/3) and from NaN * 1, and infinity from 0^-1.
    const std::vector<ErrorCase> cases = {
        // non-finite product, square and power
        {BUILTIN_MULTIPLY, R8(1e200), R8(1e200), FERR_OVERFLOW},
        {BUILTIN_MULTIPLY, R8(NaN), R8(1), FERR_OVERFLOW},
        {BUILTIN_SQUARE, Empty(), R8(1e200), FERR_OVERFLOW},
        {BUILTIN_POWER, R8(10), R8(400), FERR_OVERFLOW},
        {BUILTIN_POWER, R8(0), R8(-1), FERR_OVERFLOW},
        {BUILTIN_POWER, R8(-8), R8(1.0 / 3.0), FERR_OVERFLOW},
        // refused divisors: zero, or non-numeric, or zero in the dividend's type
        {BUILTIN_DIVIDE, I4(7), Empty(), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_DIVIDE, R8(1), Str("2"), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_DIVIDE, I4(1), I4(0), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_DIVIDE, R8(1), R8(-0.0), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_DIVIDE, I4(7), R8(0.4), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_DIVIDE, I2(7), I4(70000), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_RECIPROCAL, Empty(), R8(0), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_RECIPROCAL, Empty(), Str("4"), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_RECIPROCAL, Empty(), Empty(), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_MOD, I4(7), I4(0), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_MOD, I2(7), Empty(), FERR_DIVIDE_BY_ZERO},
        {BUILTIN_MOD, I4(7), R8(0.4), FERR_DIVIDE_BY_ZERO},
        // domain errors
        {BUILTIN_SQRT, Empty(), R8(-1), FERR_INVALID},
        {BUILTIN_SQRT, Empty(), Str("-4"), FERR_INVALID},
        {BUILTIN_LOG10, Empty(), R8(-1e-300), FERR_INVALID},
        {BUILTIN_LN, Empty(), R8(-1), FERR_INVALID},
        // bitwise work on non-integers
        {BUILTIN_BITAND, R8(12), I4(1), FERR_NOT_AVAILABLE},
        {BUILTIN_BITOR, Str("1"), I4(1), FERR_NOT_AVAILABLE},
        {BUILTIN_BITXOR, Empty(), I4(1), FERR_NOT_AVAILABLE},
        {BUILTIN_BITNOT, Empty(), R8(1), FERR_NOT_AVAILABLE},
        {BUILTIN_SHL, Empty(), R8(1), FERR_NOT_AVAILABLE},
        {BUILTIN_SHR, Empty(), Str("4"), FERR_NOT_AVAILABLE},
        // aggregates of non-arrays
        {BUILTIN_SUM, Empty(), R8(1), FERR_BAD_VALUE},
        {BUILTIN_MEAN, Empty(), I4(1), FERR_BAD_VALUE},
        {BUILTIN_STDEV, Empty(), Str("1"), FERR_BAD_VALUE},
        {BUILTIN_SUM, Empty(), Empty(), FERR_BAD_VALUE},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.nId) + " (" + Describe(c.first) + ", " + Describe(c.second) + ")");
        EXPECT_EQ(ErrorOf(c.nId, c.first, c.second), c.nCode);
    }
}

// Typed reads convert the caller's operands in place; the arithmetic
// operators and the divisor test work on copies.
TEST(BuiltinEntryApply, OperandsAfterEvaluation)
{
    // The operand types expected after Apply returns or throws.
    struct Case {
        std::int32_t nId;
        CValue first;
        CValue second;
        VARTYPE vtFirst;
        VARTYPE vtSecond;
    };
    // Row by row: EQUAL and POWER turn both operands into VT_R8 in place. ADD leaves text in
    // `second` as it was. BITAND and MOD rewrite a double `second` into the integer type of
    // `first`. SIN converts only `second`, and only when the text reads as a number. RAND touches
    // neither operand.
    const std::vector<Case> cases = {
        {BUILTIN_EQUAL, I4(2), Str("2"), VT_R8, VT_R8},
        {BUILTIN_POWER, I4(2), I4(3), VT_R8, VT_R8},
        {BUILTIN_DIVIDE, I4(7), R8(2.7), VT_I4, VT_R8},
        {BUILTIN_ADD, I4(4), Str("3"), VT_I4, VT_BSTR},
        {BUILTIN_BITAND, I2(12), R8(2.7), VT_I2, VT_I2},
        {BUILTIN_MOD, I4(7), R8(2.4), VT_I4, VT_I4},
        {BUILTIN_SIN, Str("x"), Str("90"), VT_BSTR, VT_R8},
        {BUILTIN_RAND, Str("x"), Str("90"), VT_BSTR, VT_BSTR},
        {BUILTIN_SQRT, Empty(), Str("-4"), VT_EMPTY, VT_R8},  // kept although the root fails
        {BUILTIN_SIN, Empty(), Str("no number"), VT_EMPTY, VT_BSTR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.nId) + " (" + Describe(c.first) + ", " + Describe(c.second) + ")");
        // These locals are what Apply receives, so its conversions land on them; the const rows
        // keep their types for the trace.
        CValue first(c.first);
        CValue second(c.second);
        const CBuiltinEntry entry(c.nId, "", 2, 0, 0, "", NAMESET_USER, SYNTAX_INFIX);
        try {
            // Errors are swallowed because only operand types are checked here; the SQRT row
            // throws FERR_INVALID but must still leave `second` as VT_R8.
            entry.Apply(first, second, ANGLE_DEGREES);
        } catch (const CFormulaError&) {
        }
        EXPECT_EQ(first.GetType(), c.vtFirst) << Describe(first);
        EXPECT_EQ(second.GetType(), c.vtSecond) << Describe(second);
    }
}

TEST(BuiltinEntryApply, CopiesAreDeep)
{
    CValue text = Str("abc");
    CValue copy = Evaluate(BUILTIN_COPY, Empty(), text);
    ASSERT_EQ(copy.GetType(), VT_BSTR);
    // Different BSTR pointers with equal text show that COPY made a new string rather than
    // returning the same one.
    EXPECT_NE(copy.GetVariant().bstrVal, text.GetVariant().bstrVal);
    EXPECT_EQ(BstrToText(copy.GetVariant().bstrVal), "abc");

    CValue array = Numbers({1, 2});
    CValue assigned = Evaluate(BUILTIN_ASSIGN, array, Empty());
    ASSERT_EQ(assigned.GetType(), VT_ARRAY | VT_VARIANT);
    EXPECT_NE(assigned.GetVariant().parray, array.GetVariant().parray);
    // A sum of 3 from the assigned array shows that both elements came across into the new
    // SAFEARRAY.
    ExpectValue(Evaluate(BUILTIN_SUM, Empty(), assigned), VT_R8, 3);
}

// Exactly the builtins whose traits compute them on doubles name their value,
// and only those have a block form: the evaluators call what the row names.
TEST(BuiltinTraits, ValuesOnDoublesWhereTheTraitsSaySo)
{
    // Without the final check that at least one row is computed, a table made entirely of tree
    // rows would pass the loop unchecked.
    std::size_t nComputed = 0;
    for (const BUILTIN_TRAITS& traits : BUILTIN_TRAITS_TABLE) {
        SCOPED_TRACE("id " + std::to_string(traits.nId));
        // Rows marked ON_DOUBLES_TREE are not computed on doubles; every other row must name a
        // value function.
        const bool bComputed = traits.nOnDoubles != ON_DOUBLES_TREE;
        EXPECT_EQ(traits.onDoubles.pfnValue != nullptr, bComputed);
        if (!bComputed) {
            // A computed row's pfnBlock is not checked: it may be null or set.
            EXPECT_EQ(traits.onDoubles.pfnBlock, nullptr);
        }
        nComputed += bComputed ? 1 : 0;
    }
    EXPECT_GT(nComputed, 0u);
}

// bFromRadians 1 converts a radian value into the mode's unit; 0 converts the mode's unit into
// radians. Radians pass through both ways, and modes 7 and -1 return the value untouched.
TEST(ConvertAngle, ModesAndDirections)
{
    struct Case {
        int nMode;
        double dValue;
        int bFromRadians;
        double dExpected;
        double dTolerance;
    };
    const Case cases[] = {
        {ANGLE_DEGREES, QUARTER_TURN, 1, 90, 0},
        {ANGLE_GRADS, QUARTER_TURN, 1, 100, 0},
        {ANGLE_RADIANS, 1.25, 1, 1.25, 0},
        {ANGLE_RADIANS, 1.25, 0, 1.25, 0},
        {ANGLE_GRADS, 100, 0, QUARTER_TURN, 0},
        {ANGLE_DEGREES, 180, 0, 3.141592653589793, 1e-15},
        {ANGLE_DEGREES, -45, 0, -0.7853981633974483, 1e-15},
        {7, 33.0, 0, 33.0, 0},  // an unknown mode leaves angles alone
        {-1, 33.0, 1, 33.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.nMode) + " value " + std::to_string(c.dValue) + " from radians " +
                     std::to_string(c.bFromRadians));
        // Wrapping the result in R8 reuses ExpectValue's tolerance and sign-of-zero checks.
        ExpectValue(R8(ConvertAngle(c.nMode, c.dValue, c.bFromRadians)), VT_R8, c.dExpected, c.dTolerance);
    }
}

// The expected sum, mean and standard deviation of one array; szArray labels the row in the trace.
struct AggregateCase {
    const char* szArray;
    CValue array;
    double dSum;
    double dMean;
    double dStdev;
};

TEST(BuiltinEntryAggregates, SumMeanStdev)
{
    // Worked row: {1, "2", "abc"} reads as 1, 2 and 0, giving sum 3 and mean 1. The squared
    // deviations 0 + 1 + 1 = 2, divided by n - 1 = 2, give a standard deviation of 1, so the
    // deviation is the sample one. With one element that divisor is 0, giving NaN; an empty array
    // gives sum 0 and a NaN mean. A nested array reads as 0.
    const std::vector<AggregateCase> cases = {
        {"1, \"2\", \"abc\"", Array({I4(1), Str("2"), Str("abc")}), 3, 1, 1},
        {"2 4 4 4 5 5 7 9", Numbers({2, 4, 4, 4, 5, 5, 7, 9}), 40, 5, 2.1380899352993950},
        {"one element", Numbers({5}), 5, 5, NaN},
        {"empty", Array(std::vector<CValue>{}), 0, NaN, NaN},
        {"equal elements", Numbers({0.7, 0.7, 0.7, 0.7, 0.7}), 3.5, 0.7, 0},
        {"mixed types", Array({I2(1), I4(2), R8(3.5), Empty(), Str("4.5")}), 11, 2.2, 1.823458252881047},
        {"nested array counts as 0", Array({R8(3), Numbers({1, 2})}), 3, 1.5, 2.1213203435596424},
        {"lower bound 1", Array({{3, 1}}, {R8(1), R8(2), R8(3)}), 6, 2, 1},
        {"two dimensions", Array({{2, 0}, {3, 0}}, {R8(1), R8(2), R8(3), R8(4), R8(5), R8(6)}), 21, 3.5,
         1.8708286933869707},
    };
    for (const AggregateCase& c : cases) {
        SCOPED_TRACE(c.szArray);
        // A tolerance of 1e-15 applies to all three, including sums that come out exact.
        ExpectValue(Evaluate(BUILTIN_SUM, Empty(), c.array), VT_R8, c.dSum, 1e-15);
        ExpectValue(Evaluate(BUILTIN_MEAN, Empty(), c.array), VT_R8, c.dMean, 1e-15);
        ExpectValue(Evaluate(BUILTIN_STDEV, Empty(), c.array), VT_R8, c.dStdev, 1e-15);
    }
}

TEST(BuiltinEntryAggregates, ArrayIsNotChanged)
{
    CValue array = Array({Str("4.5"), I2(1)});
    CValue second(array);
    // (4.5 + 1) / 2 = 2.75: the text element is read as a number for the mean.
    ExpectValue(Evaluate(BUILTIN_MEAN, Empty(), second), VT_R8, 2.75);
    EXPECT_EQ(second.GetType(), VT_ARRAY | VT_VARIANT);
    void* pData = nullptr;
    // The element tags are read straight from the array data to show that the text and the 16-bit
    // integer kept their types after being read.
    ASSERT_EQ(SafeArrayAccessData(second.GetVariant().parray, &pData), S_OK);
    const VARIANT* pElements = static_cast<const VARIANT*>(pData);
    EXPECT_EQ(pElements[0].vt, VT_BSTR);
    EXPECT_EQ(pElements[1].vt, VT_I2);
    SafeArrayUnaccessData(second.GetVariant().parray);
}

// Arrays the aggregates cannot read give an empty result, not an error.
TEST(BuiltinEntryAggregates, UnreadableArraysGiveEmpty)
{
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_ARRAY | VT_VARIANT;
    // A null SAFEARRAY pointer under an array tag.
    var.parray = nullptr;
    CValue nullArray;
    nullArray.Attach(var);

    // An array of 32-bit integers mislabelled as an array of VARIANTs.
    SAFEARRAYBOUND bound = {4, 0};
    VariantInit(&var);
    var.vt = VT_ARRAY | VT_VARIANT;
    // Each element holds four bytes, while a VT_VARIANT tag implies VARIANT-sized elements; the
    // aggregates must give VT_EMPTY for this array rather than read it.
    var.parray = SafeArrayCreate(VT_I4, 1, &bound);
    ASSERT_NE(var.parray, nullptr);
    CValue mislabelled;
    mislabelled.Attach(var);

    // Nothing here catches exceptions, so a throw from any of the three aggregates fails the test.
    for (std::int32_t nId : {BUILTIN_SUM, BUILTIN_MEAN, BUILTIN_STDEV}) {
        SCOPED_TRACE(nId);
        EXPECT_EQ(Evaluate(nId, Empty(), nullArray).GetType(), VT_EMPTY);
        EXPECT_EQ(Evaluate(nId, Empty(), mislabelled).GetType(), VT_EMPTY);
    }
}

// A million elements: n (n - 1) leaves the 32-bit range, and the result must
// not suffer from it.
TEST(BuiltinEntryAggregates, LargeArray)
{
    constexpr ULONG COUNT = 1000000;
    SAFEARRAYBOUND bound = {COUNT, 0};
    SAFEARRAY* pArray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    ASSERT_NE(pArray, nullptr);
    void* pData = nullptr;
    ASSERT_EQ(SafeArrayAccessData(pArray, &pData), S_OK);
    VARIANT* pElements = static_cast<VARIANT*>(pData);
    for (ULONG i = 0; i < COUNT; ++i) {
        pElements[i].vt = VT_I4;
        // The values run from 1 to COUNT, so the sum is n(n + 1) / 2 = 500000500000, and the
        // sample variance n(n + 1) / 12 gives a standard deviation of about 288675.28.
        pElements[i].lVal = static_cast<LONG>(i + 1);
    }
    SafeArrayUnaccessData(pArray);
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_ARRAY | VT_VARIANT;
    var.parray = pArray;
    CValue array;
    array.Attach(var);

    // Applied in place: a copy of a million elements would cost more than the sums.
    CValue none;
    const auto apply = [&](std::int32_t nId) {
        // Declared with 1 and SYNTAX_FUNCTION, unlike Evaluate's 2 and SYNTAX_INFIX; the expected
        // results are the same as in the other aggregate tests.
        const CBuiltinEntry entry(nId, "", 1, 0, 0, "", NAMESET_USER, SYNTAX_FUNCTION);
        return entry.Apply(none, array, ANGLE_DEGREES);
    };
    ExpectValue(apply(BUILTIN_SUM), VT_R8, 500000500000.0);
    ExpectValue(apply(BUILTIN_MEAN), VT_R8, 500000.5);
    // The tolerance of 1e-6 is about 3e-12 of the result.
    ExpectValue(apply(BUILTIN_STDEV), VT_R8, 288675.2789323441, 1e-6);  // one pass loses a few digits
}

// The next nCount numbers of the calling thread's generator.
std::vector<std::int32_t> Draw(int nCount)
{
    std::vector<std::int32_t> values;
    for (int i = 0; i < nCount; ++i) {
        // RAND ignores its operands; each call advances the calling thread's generator by one
        // step.
        const CValue value = Evaluate(BUILTIN_RAND, Empty(), Empty());
        EXPECT_EQ(value.GetType(), VT_I4);
        values.push_back(value.GetVariant().lVal);
    }
    return values;
}

// A fresh thread starts from state 1 (state x 214013 + 2531011, bits 16 to 30).
TEST(BuiltinEntryRandom, EachThreadHasItsOwnSequence)
{
    // The worked first value: 1 * 214013 + 2531011 = 2745024, and 2745024 shifted right by 16 is
    // 41.
    const std::vector<std::int32_t> fresh = {41, 18467, 6334, 26500, 19169};
    std::vector<std::int32_t> outer;
    std::vector<std::int32_t> inner;
    // Neither thread is the test's main thread, so draws made by earlier tests on the main thread
    // cannot shift these sequences.
    std::thread thread([&] {
        outer = Draw(2);
        // Another thread drawing in between does not advance this one.
        std::thread other([&] { inner = Draw(5); });
        // The join makes all five of inner's draws fall between outer's second and third; a shared
        // state would make outer's last three continue after inner's.
        other.join();
        const std::vector<std::int32_t> rest = Draw(3);
        outer.insert(outer.end(), rest.begin(), rest.end());
    });
    thread.join();
    // outer's five values still form the fresh sequence, so inner's draws did not advance its
    // state.
    EXPECT_EQ(outer, fresh);
    EXPECT_EQ(inner, fresh);
}

}  // namespace

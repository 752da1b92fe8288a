// The evaluation of every builtin, selected by the entry's id.
//
// Operands arrive as the caller's work values and the typed reads of CValue
// convert them in place, so the order in which a builtin reads its operands is
// part of its behaviour and is kept as each case states it. Operators that
// keep integer types decide by the type tag an operand has before it is read:
// VT_I2 works in 16 bits and VT_I4 in 32 bits, both wrapping, VT_R8 in double
// arithmetic; the four arithmetic operators leave that choice to CValue's own
// operators (the left operand's type decides). Everything else reads doubles
// and returns VT_R8, computed by the builtin's DOUBLE_FUNCTION in the traits
// table with the rule under which it raises: Apply goes there at once when
// its operands are doubles, and the double program and the column program
// take the same row, so no evaluator computes a builtin its own way. An
// operation that does not apply to its operands' types returns VT_EMPTY; only
// domain errors (1), refused divisors (2), infinite products and powers (3),
// bitwise work on non-integers (6) and aggregates of non-arrays (8) throw.
//
// Random numbers come from one linear congruential generator per thread. The
// aggregates walk a SAFEARRAY of VARIANTs in place, reading numeric elements
// without copying them.
#include "builtins/BuiltinEntry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "builtins/Aggregate.h"
#include "builtins/BuiltinIds.h"
#include "builtins/BuiltinTable.h"
#include "values/FormulaError.h"

namespace {

// Each thread draws its own sequence; a fresh thread starts from state 1.
thread_local std::uint32_t s_nRandomState = 1;

std::int32_t NextRandom()
{
    s_nRandomState = s_nRandomState * 214013u + 2531011u;
    return static_cast<std::int32_t>((s_nRandomState >> 16) & 0x7FFFu);
}

CValue MakeShort(std::int64_t n)
{
    CValue result;
    result.SetShort(static_cast<std::int16_t>(n));  // wraps modulo 2^16
    return result;
}

CValue MakeLong(std::int64_t n)
{
    CValue result;
    result.SetLong(static_cast<std::int32_t>(n));  // wraps modulo 2^32
    return result;
}

CValue MakeDouble(double d)
{
    CValue result;
    result.SetDouble(d);
    return result;
}

// Integer results are always finite, and VT_EMPTY reads as 0.0; only a
// double can overflow.
void RequireFinite(const CValue& value)
{
    if (value.GetType() == VT_R8 && !std::isfinite(value.GetVariant().dblVal))
        throw CFormulaError(FERR_OVERFLOW);
}

CValue Multiply(CValue& first, CValue& second)
{
    CValue result = first * second;
    RequireFinite(result);
    return result;
}

// The divisor is refused when it reads as zero, and, for an integer dividend,
// also when it becomes zero in the dividend's type (VT_I4 7 / VT_R8 0.4, or a
// divisor that does not fit): that is a division by zero too, not an empty
// result. The divisor itself is not converted.
CValue Divide(CValue& first, CValue& second)
{
    if (second.IsZero())
        throw CFormulaError(FERR_DIVIDE_BY_ZERO);
    CValue divisor(second);
    if ((first.GetType() == VT_I2 && divisor.GetShort() == 0) ||
        (first.GetType() == VT_I4 && divisor.GetLong() == 0))
        throw CFormulaError(FERR_DIVIDE_BY_ZERO);
    return first / second;
}

CValue Negate(CValue& second)
{
    switch (second.GetType()) {
    case VT_I2:
        return MakeShort(-static_cast<std::int64_t>(second.GetShort()));
    case VT_I4:
        return MakeLong(-static_cast<std::int64_t>(second.GetLong()));
    default:
        return CValue();
    }
}

// The builtin's computation on doubles; the first operand is read before the second.
CValue ApplyToTwoReals(const DOUBLE_FUNCTION& function, CValue& first, CValue& second, int nAngleMode)
{
    const double dFirst = first.GetDouble();
    const double dSecond = second.GetDouble();
    return MakeDouble(ValueOrRefusal(function, dFirst, dSecond, nAngleMode));
}

// And, or and exclusive or: the second operand is read in the first one's
// integer type, second before first.
template <class Op>
CValue Bitwise(CValue& first, CValue& second, Op op)
{
    switch (first.GetType()) {
    case VT_I2: {
        const std::int16_t nRight = second.GetShort();
        return MakeShort(op(first.GetShort(), nRight));
    }
    case VT_I4: {
        const std::int32_t nRight = second.GetLong();
        return MakeLong(op(first.GetLong(), nRight));
    }
    default:
        throw CFormulaError(FERR_NOT_AVAILABLE);
    }
}

// Not, doubling and halving of an integer operand; any other type raises 6.
template <class Op>
CValue IntegerUnary(CValue& second, Op op)
{
    switch (second.GetType()) {
    case VT_I2:
        return MakeShort(op(static_cast<std::int64_t>(second.GetShort())));
    case VT_I4:
        return MakeLong(op(static_cast<std::int64_t>(second.GetLong())));
    default:
        throw CFormulaError(FERR_NOT_AVAILABLE);
    }
}

// The C remainder (sign of the dividend). A zero integer divisor raises 2
// like a division; the most negative integer modulo -1 is 0 (its quotient
// would overflow, its remainder does not). fmod by 0.0 is NaN, not an error.
CValue Remainder(CValue& first, CValue& second)
{
    switch (first.GetType()) {
    case VT_I2: {
        const std::int32_t nLeft = first.GetShort();
        const std::int32_t nRight = second.GetShort();
        if (nRight == 0)
            throw CFormulaError(FERR_DIVIDE_BY_ZERO);
        return MakeShort(nLeft % nRight);
    }
    case VT_I4: {
        const std::int64_t nLeft = first.GetLong();
        const std::int64_t nRight = second.GetLong();
        if (nRight == 0)
            throw CFormulaError(FERR_DIVIDE_BY_ZERO);
        return MakeLong(nLeft % nRight);
    }
    case VT_R8:
        return ApplyToTwoReals(BuiltinTraits(BUILTIN_MOD).onDoubles, first, second, 0);
    default:
        return CValue();
    }
}

// Both operands read as doubles, second first; VT_I4 1 or 0.
CValue Compare(const DOUBLE_FUNCTION& comparison, CValue& first, CValue& second)
{
    const double dRight = second.GetDouble();
    const double dLeft = first.GetDouble();
    return MakeLong(comparison.pfnValue(dLeft, dRight, 0) != 0.0 ? 1 : 0);
}

CValue Reciprocal(CValue& second)
{
    if (second.IsZero())
        throw CFormulaError(FERR_DIVIDE_BY_ZERO);
    return MakeDouble(1.0 / second.GetDouble());
}

CValue Square(CValue& second)
{
    CValue result = second * second;
    RequireFinite(result);
    return result;
}

CValue Absolute(CValue& second)
{
    switch (second.GetType()) {
    case VT_I2:
        return MakeShort(std::abs(static_cast<std::int64_t>(second.GetShort())));  // -32768 stays
    case VT_I4:
        return MakeLong(std::abs(static_cast<std::int64_t>(second.GetLong())));  // -2^31 stays
    default:
        return CValue();
    }
}

// -1, 0 or 1 in the operand's own type.
CValue Sign(CValue& second)
{
    switch (second.GetType()) {
    case VT_I2: {
        const std::int16_t n = second.GetShort();
        return MakeShort((n > 0) - (n < 0));
    }
    case VT_I4: {
        const std::int32_t n = second.GetLong();
        return MakeLong((n > 0) - (n < 0));
    }
    default:
        return CValue();
    }
}

// Holds a SAFEARRAY's data locked for a scope.
class CArrayAccess {
public:
    explicit CArrayAccess(SAFEARRAY* pArray) : m_pArray(pArray)
    {
        m_bLocked = SUCCEEDED(SafeArrayAccessData(m_pArray, &m_pData));
    }
    ~CArrayAccess()
    {
        if (m_bLocked)
            SafeArrayUnaccessData(m_pArray);
    }
    CArrayAccess(const CArrayAccess&) = delete;
    CArrayAccess& operator=(const CArrayAccess&) = delete;

    bool IsLocked() const { return m_bLocked; }
    const VARIANT* GetElements() const { return static_cast<const VARIANT*>(m_pData); }

private:
    SAFEARRAY* m_pArray;
    void* m_pData = nullptr;
    bool m_bLocked = false;
};

// Sum, mean or sample standard deviation of an array of VARIANTs. Every
// element of the data counts, in memory order: for the one-dimensional,
// zero-based arrays of a range those are indices 0 to the upper bound; an
// array with another lower bound or several dimensions contributes all its
// elements (the product of the dimensions' counts), never more.
CValue Aggregate(std::int32_t nId, CValue& second)
{
    if (second.GetType() != (VT_ARRAY | VT_VARIANT))
        throw CFormulaError(FERR_BAD_VALUE);
    SAFEARRAY* pArray = second.GetVariant().parray;
    if (pArray == nullptr)
        return CValue();
    CArrayAccess access(pArray);
    if (!access.IsLocked())
        return CValue();
    LONG nUpper = 0;
    if (FAILED(SafeArrayGetUBound(pArray, 1, &nUpper)))
        return CValue();
    // A SAFEARRAY labelled as VARIANTs whose elements have another size is
    // not read at all.
    if (pArray->cbElements != sizeof(VARIANT))
        return CValue();
    std::uint64_t nCount = 1;
    for (USHORT i = 0; i < pArray->cDims; ++i)
        nCount *= pArray->rgsabound[i].cElements;

    const VARIANT* pElements = access.GetElements();
    CAggregate aggregate(nId);
    for (std::uint64_t i = 0; i < nCount; ++i)
        aggregate.Add(pElements[i]);
    return aggregate.Result();
}

}  // namespace

CBuiltinEntry::CBuiltinEntry(std::int32_t nId, const CString& strName, std::int32_t nOperands,
                             std::uint32_t nPrecedence, std::int32_t bInvertible, const CString& strInverse,
                             std::int32_t nNameSets, std::int32_t nSyntaxClass)
    : m_nId(nId), m_strName(strName), m_nOperands(nOperands), m_nPrecedence(nPrecedence),
      m_bInvertible(bInvertible), m_strInverse(strInverse), m_nNameSets(nNameSets), m_nSyntaxClass(nSyntaxClass)
{
}

namespace {

// What a failure of a builtin is called in a message: the first row of its
// code whose id matches, or that stands for any builtin.
constexpr std::int32_t ANY_BUILTIN = -1;

struct FAILURE_TEXT_ROW {
    std::int32_t nCode;
    std::int32_t nId;
    const char* szText;
};

// clang-format off
constexpr FAILURE_TEXT_ROW FAILURE_TEXT_TABLE[] = {
    {FERR_DIVIDE_BY_ZERO, BUILTIN_RECIPROCAL, "reciprocal of zero"},
    {FERR_DIVIDE_BY_ZERO, BUILTIN_MOD,        "remainder of a division by zero"},
    {FERR_DIVIDE_BY_ZERO, ANY_BUILTIN,        "division by zero"},
    {FERR_INVALID,        BUILTIN_SQRT,       "square root of a negative number"},
    {FERR_INVALID,        BUILTIN_LN,         "logarithm of a negative number"},
    {FERR_INVALID,        BUILTIN_LOG10,      "logarithm of a negative number"},
    {FERR_INVALID,        ANY_BUILTIN,        "invalid argument"},
    {FERR_OVERFLOW,       BUILTIN_POWER,      "power that is not finite"},
    {FERR_OVERFLOW,       BUILTIN_MULTIPLY,   "product that is not finite"},
    {FERR_OVERFLOW,       BUILTIN_SQUARE,     "square that is not finite"},
    {FERR_OVERFLOW,       ANY_BUILTIN,        "result that is not finite"},
    {FERR_NOT_AVAILABLE,  ANY_BUILTIN,        "bitwise operation on a value that is not an integer"},
    {FERR_BAD_VALUE,      BUILTIN_SUM,        "aggregate of a value that is not an array"},
    {FERR_BAD_VALUE,      BUILTIN_MEAN,       "aggregate of a value that is not an array"},
    {FERR_BAD_VALUE,      BUILTIN_STDEV,      "aggregate of a value that is not an array"},
    {FERR_BAD_VALUE,      ANY_BUILTIN,        "value the builtin cannot use"},
    {FERR_OUT_OF_MEMORY,  ANY_BUILTIN,        "out of memory"},
};
// clang-format on

}  // namespace

const char* CBuiltinEntry::FailureText(std::int32_t nId, std::int32_t nCode)
{
    for (const FAILURE_TEXT_ROW& row : FAILURE_TEXT_TABLE) {
        if (row.nCode == nCode && (row.nId == nId || row.nId == ANY_BUILTIN))
            return row.szText;
    }
    return "error";
}

// A NaN operand follows IEEE: only "not equal" holds.
CValue CBuiltinEntry::Apply(CValue& first, CValue& second, int nAngleMode) const
{
    // Doubles in, a double out: the builtin's one definition on doubles,
    // which the double and column programs compute as well.
    const BUILTIN_TRAITS& traits = BuiltinTraits(m_nId);
    const bool bOnDoubles = traits.nOnDoubles == ON_DOUBLES_VALUE;
    if (bOnDoubles && second.GetType() == VT_R8 && (traits.nOperands == 1 || first.GetType() == VT_R8))
        return MakeDouble(ValueOrRefusal(traits.onDoubles, first.GetVariant().dblVal, second.GetVariant().dblVal,
                                         nAngleMode));

    switch (m_nId) {
    // Copies and assignment.
    case BUILTIN_COPY:
    case BUILTIN_COPY_ARRAY:
        return CValue(second);
    case BUILTIN_ASSIGN:
        return CValue(first);

    // Arithmetic: the type of `first` decides (CValue's operators).
    case BUILTIN_ADD:
        return first + second;
    case BUILTIN_SUBTRACT:
        return first - second;
    case BUILTIN_MULTIPLY:
        return Multiply(first, second);
    case BUILTIN_DIVIDE:
        return Divide(first, second);
    case BUILTIN_NEGATE:
        return Negate(second);
    case BUILTIN_POWER:  // in doubles whatever the operands' types
    case BUILTIN_ATAN2:
        return ApplyToTwoReals(traits.onDoubles, first, second, nAngleMode);
    case BUILTIN_MOD:
        return Remainder(first, second);

    // Bitwise and shifts on VT_I2 and VT_I4.
    case BUILTIN_BITAND:
        return Bitwise(first, second, [](std::int32_t a, std::int32_t b) { return a & b; });
    case BUILTIN_BITOR:
        return Bitwise(first, second, [](std::int32_t a, std::int32_t b) { return a | b; });
    case BUILTIN_BITXOR:
        return Bitwise(first, second, [](std::int32_t a, std::int32_t b) { return a ^ b; });
    case BUILTIN_BITNOT:
        return IntegerUnary(second, [](std::int64_t n) { return ~n; });
    case BUILTIN_SHL:
        return IntegerUnary(second, [](std::int64_t n) { return n + n; });
    case BUILTIN_SHR:
        return IntegerUnary(second, [](std::int64_t n) { return n >> 1; });  // toward minus infinity

    // Comparisons.
    case BUILTIN_EQUAL:
    case BUILTIN_LESS:
    case BUILTIN_GREATER:
    case BUILTIN_NOT_EQUAL:
        return Compare(traits.onDoubles, first, second);

    // Functions of one number that keep an integer operand's type.
    case BUILTIN_RECIPROCAL:
        return Reciprocal(second);
    case BUILTIN_SQUARE:
        return Square(second);
    case BUILTIN_ABS:
        return Absolute(second);
    case BUILTIN_SIGN:
        return Sign(second);
    case BUILTIN_RAND:
        return MakeLong(NextRandom());

    // Aggregates over an array.
    case BUILTIN_SUM:
    case BUILTIN_MEAN:
    case BUILTIN_STDEV:
        return Aggregate(m_nId, second);

    default:
        // The other functions of one number read their operand as a double;
        // parentheses, the conditional word and ids without a computation
        // give an empty value.
        if (bOnDoubles && traits.nOperands == 1)
            return MakeDouble(ValueOrRefusal(traits.onDoubles, 0.0, second.GetDouble(), nAngleMode));
        return CValue();
    }
}

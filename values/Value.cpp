// CValue: one VARIANT, owned, with the engine's reading and arithmetic rules.
//
// A typed read converts the value in place rather than into a temporary, and
// the value keeps the type it was read in, so a second read in that type
// returns at once. The values a formula computes with are copies (a variable
// node hands out a copy of its entry's value), so a read never changes a
// variable: a variable holding text is converted again at every evaluation.
// A failed conversion leaves the value as it was and reads as zero, so a
// formula over a text cell evaluates instead of failing.
//
// Arithmetic takes the left operand's type: the right operand is read in that
// type (converting the operator's own copy), integers wrap as the machine's
// 16- and 32-bit registers do, and any non-numeric left operand gives an empty
// result. The sums and products are computed in a wider type and cast back, so
// wrapping is well defined and never undefined behaviour.
//
// Speed: evaluating a sum over a million cells copies and reads a value per
// cell. Copies of values that own nothing are plain bit copies, reads of the
// type already held return at once, and widening an integer or an empty value
// is done here; only real conversions go to VariantChangeType.
#include "values/Value.h"

namespace {

// Some Windows headers declare VariantCopy's source without const, though it
// is only read.
inline HRESULT CopyVariant(VARIANT& dest, const VARIANT& src)
{
    return VariantCopy(&dest, const_cast<VARIANT*>(&src));
}

inline void ReleaseVariant(VARIANT& var)
{
    if (CValue::IsPlainType(var.vt))
        var.vt = VT_EMPTY;
    else
        VariantClear(&var);
}

// The exact conversions that cannot fail: an empty value to any number, a
// 16-bit integer to a 32-bit one or a double, a 32-bit integer to a double.
// True when the value was converted.
bool WidenInPlace(VARIANT& var, VARTYPE vt)
{
    switch (var.vt) {
    case VT_EMPTY:
        if (vt == VT_I2)
            var.iVal = 0;
        else if (vt == VT_I4)
            var.lVal = 0;
        else if (vt == VT_R8)
            var.dblVal = 0.0;
        else
            return false;
        break;
    case VT_I2:
        if (vt == VT_I4)
            var.lVal = var.iVal;
        else if (vt == VT_R8)
            var.dblVal = var.iVal;
        else
            return false;
        break;
    case VT_I4:
        if (vt != VT_R8)
            return false;
        var.dblVal = var.lVal;
        break;
    default:
        return false;
    }
    var.vt = vt;
    return true;
}

// Integer arithmetic of T done in the wider type TWide (which holds every sum,
// difference and product of two T), then cast back: the conversion to a
// narrower signed type is modular, which is the wrapping the engine wants.
// Division truncates toward zero; the most negative T divided by -1 is 2^(n-1)
// in TWide and wraps back to the most negative T. Division by zero has no
// value: false, and the caller leaves its result empty.
template <class T, class TWide>
bool CombineIntegers(T nLeft, T nRight, EArithmetic op, T& nResult)
{
    const TWide nWideLeft = nLeft;
    const TWide nWideRight = nRight;
    TWide nWide = 0;
    switch (op) {
    case ARITHMETIC_ADD:
        nWide = nWideLeft + nWideRight;
        break;
    case ARITHMETIC_SUBTRACT:
        nWide = nWideLeft - nWideRight;
        break;
    case ARITHMETIC_MULTIPLY:
        nWide = nWideLeft * nWideRight;
        break;
    case ARITHMETIC_DIVIDE:
        if (nRight == 0)
            return false;
        nWide = nWideLeft / nWideRight;
        break;
    }
    nResult = static_cast<T>(nWide);
    return true;
}

// The left operand's tag selects the arithmetic; right is the operator's own
// copy and may be converted.
CValue Combine(const VARIANT& left, CValue& right, EArithmetic op)
{
    CValue result;
    switch (left.vt) {
    case VT_I2: {
        std::int16_t nResult = 0;
        if (CombineIntegers<std::int16_t, std::int32_t>(left.iVal, right.GetShort(), op, nResult))
            result.SetShort(nResult);
        break;
    }
    case VT_I4: {
        std::int32_t nResult = 0;
        if (CombineIntegers<std::int32_t, std::int64_t>(left.lVal, right.GetLong(), op, nResult))
            result.SetLong(nResult);
        break;
    }
    case VT_R8:
        result.SetDouble(CValue::CombineDoubles(op, left.dblVal, right.GetDouble()));
        break;
    default:
        break;
    }
    return result;
}

}  // namespace

void CValue::CopyOwned(const VARIANT& src)
{
    VariantInit(&m_var);
    CopyVariant(m_var, src);
}

void CValue::ReleaseOwned()
{
    VariantClear(&m_var);
}

CValue& CValue::operator=(const CValue& other)
{
    CopyFrom(other.m_var);
    return *this;
}

HRESULT CValue::CopyFrom(const VARIANT& src)
{
    if (&src == &m_var)
        return S_OK;
    if (CValue::IsPlainType(src.vt)) {
        ReleaseVariant(m_var);
        m_var = src;
        return S_OK;
    }
    // Copy before releasing: src may be a bitwise view (GetVariant) of this
    // very value, whose string or array the release would free.
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = CopyVariant(copy, src);
    ReleaseVariant(m_var);
    if (hr != S_OK) {
        VariantClear(&copy);
        return hr;
    }
    m_var = copy;
    return S_OK;
}

void CValue::Attach(VARIANT& src)
{
    if (&src == &m_var)
        return;
    ReleaseVariant(m_var);
    m_var = src;
    src.vt = VT_EMPTY;
}

bool CValue::ChangeType(VARTYPE vt)
{
    if (m_var.vt == vt || WidenInPlace(m_var, vt))
        return true;
    return VariantChangeType(&m_var, &m_var, 0, vt) == S_OK;
}

std::int16_t CValue::GetShort()
{
    return ChangeType(VT_I2) ? m_var.iVal : std::int16_t{0};
}

std::int32_t CValue::GetLong()
{
    return ChangeType(VT_I4) ? m_var.lVal : 0;
}

BSTR CValue::GetString()
{
    return ChangeType(VT_BSTR) ? m_var.bstrVal : nullptr;
}

void CValue::SetShort(std::int16_t n)
{
    ReleaseVariant(m_var);
    m_var.vt = VT_I2;
    m_var.iVal = n;
}

void CValue::SetLong(std::int32_t n)
{
    ReleaseVariant(m_var);
    m_var.vt = VT_I4;
    m_var.lVal = n;
}

void CValue::SetBool(bool b)
{
    ReleaseVariant(m_var);
    m_var.vt = VT_BOOL;
    m_var.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

bool CValue::IsZero() const
{
    switch (m_var.vt) {
    case VT_I2:
        return m_var.iVal == 0;
    case VT_I4:
        return m_var.lVal == 0;
    case VT_R8:
        // Both signed zeros compare equal to 0.0; a NaN compares equal to nothing.
        return m_var.dblVal == 0.0;
    default:
        return true;
    }
}

CValue CValue::operator+(CValue right) const
{
    return Combine(m_var, right, ARITHMETIC_ADD);
}

CValue CValue::operator-(CValue right) const
{
    return Combine(m_var, right, ARITHMETIC_SUBTRACT);
}

CValue CValue::operator*(CValue right) const
{
    return Combine(m_var, right, ARITHMETIC_MULTIPLY);
}

CValue CValue::operator/(CValue right) const
{
    return Combine(m_var, right, ARITHMETIC_DIVIDE);
}

// One OLE Automation VARIANT with the engine's reading rules.
#pragma once

#include <cstdint>

#include "platform/Assert.h"
#include "platform/Platform.h"

// The four arithmetic operations of CValue's operators.
enum EArithmetic : std::int32_t {
    ARITHMETIC_ADD = 0,       // +
    ARITHMETIC_SUBTRACT = 1,  // -
    ARITHMETIC_MULTIPLY = 2,  // *
    ARITHMETIC_DIVIDE = 3     // /
};

class CValue {
public:
    CValue() : m_var{} {}
    CValue(const CValue& other) : CValue(other.m_var) {}
    explicit CValue(const VARIANT& src)
    {
        if (IsPlainType(src.vt)) {
            m_var = src;
            return;
        }
        m_var = VARIANT{};
        CopyOwned(src);
    }
    CValue(CValue&& other) noexcept : m_var(other.m_var) { other.m_var.vt = VT_EMPTY; }
    ~CValue()
    {
        if (!IsPlainType(m_var.vt))
            ReleaseOwned();
    }
    CValue& operator=(const CValue& other);
    CValue& operator=(CValue&& other) noexcept
    {
        if (this != &other) {
            if (!IsPlainType(m_var.vt))
                ReleaseOwned();
            m_var = other.m_var;
            other.m_var.vt = VT_EMPTY;
        }
        return *this;
    }

    // Replaces the value with a deep copy of src (strings and arrays
    // duplicated) and releases the old contents; src may be a view of this
    // value. Returns VariantCopy's result; after a failure the value is empty.
    HRESULT CopyFrom(const VARIANT& src);
    // Releases this value, then takes over src's bits as they stand; src is
    // left VT_EMPTY so that its former holder cannot release them again.
    void Attach(VARIANT& src);
    // A bitwise view of the held VARIANT; this value keeps ownership.
    VARIANT GetVariant() const { return m_var; }
    VARTYPE GetType() const { return m_var.vt; }

    // Converts in place; true only on success. On failure nothing changes.
    bool ChangeType(VARTYPE vt);
    // Typed reads convert in place; a failed conversion reads as zero.
    std::int16_t GetShort();
    std::int32_t GetLong();
    double GetDouble() { return m_var.vt == VT_R8 || ChangeType(VT_R8) ? m_var.dblVal : 0.0; }
    // The held BSTR after conversion (owned by this value, valid until it
    // changes), or null when the value has no text form.
    BSTR GetString();

    void SetShort(std::int16_t n);
    void SetLong(std::int32_t n);
    void SetDouble(double d)
    {
        if (!IsPlainType(m_var.vt))
            ReleaseOwned();
        m_var.vt = VT_R8;
        m_var.dblVal = d;
    }
    void SetBool(bool b);  // VT_BOOL, for results handed to clients
    // Replaces the value with a copy of src, which must own nothing
    // (IsPlainType). The copy goes field by field: a client's VARIANT that was
    // just written field by field is read as it was written, where one wide
    // read would wait for the narrow writes to land. The reserved words are
    // read through volatile, as compilers otherwise merge the four narrow
    // reads of the header into one wide read.
    void SetPlain(const VARIANT& src)
    {
        FORMULA_ASSERT(IsPlainType(src.vt));
        if (!IsPlainType(m_var.vt))
            ReleaseOwned();
        const volatile VARIANT& header = src;
        m_var.vt = src.vt;
        m_var.wReserved1 = header.wReserved1;
        m_var.wReserved2 = header.wReserved2;
        m_var.wReserved3 = header.wReserved3;
        m_var.llVal = src.llVal;
    }

    // True for integer and double zeros (either sign) and for every
    // non-numeric type; false for NaN.
    bool IsZero() const;

    // The left operand's type decides: VT_I2 and VT_I4 wrap, VT_R8 is double
    // arithmetic, any other type gives VT_EMPTY. Integer division truncates
    // toward zero; an integer division by zero gives VT_EMPTY, and the most
    // negative integer divided by -1 wraps to itself.
    CValue operator+(CValue right) const;
    CValue operator-(CValue right) const;
    CValue operator*(CValue right) const;
    CValue operator/(CValue right) const;

    // Arithmetic on two doubles, as IEEE defines it, without checks (a zero
    // divisor gives an infinity or NaN): the one definition that the operators
    // above, the builtins and the double program all compute with.
    static double CombineDoubles(EArithmetic op, double dLeft, double dRight)
    {
        switch (op) {
        case ARITHMETIC_ADD:
            return dLeft + dRight;
        case ARITHMETIC_SUBTRACT:
            return dLeft - dRight;
        case ARITHMETIC_MULTIPLY:
            return dLeft * dRight;
        case ARITHMETIC_DIVIDE:
            break;
        }
        return dLeft / dRight;
    }

    // Whether a VARIANT of this tag owns nothing, so that copying its bits is a
    // full copy and dropping them releases nothing.
    static bool IsPlainType(VARTYPE vt)
    {
        constexpr std::uint32_t PLAIN = (1u << VT_EMPTY) | (1u << VT_NULL) | (1u << VT_I2) | (1u << VT_I4) |
                                        (1u << VT_R4) | (1u << VT_R8) | (1u << VT_CY) | (1u << VT_DATE) |
                                        (1u << VT_ERROR) | (1u << VT_BOOL) | (1u << VT_DECIMAL) | (1u << VT_I1) |
                                        (1u << VT_UI1) | (1u << VT_UI2) | (1u << VT_UI4) | (1u << VT_I8) |
                                        (1u << VT_UI8) | (1u << VT_INT) | (1u << VT_UINT);
        return vt < 32 && (PLAIN & (1u << vt)) != 0;
    }

private:
    void CopyOwned(const VARIANT& src);
    void ReleaseOwned();

    VARIANT m_var;
};

static_assert(sizeof(CValue) == sizeof(VARIANT), "CValue has the layout of a VARIANT");

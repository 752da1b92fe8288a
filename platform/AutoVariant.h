// An owned VARIANT, the one every client of the platform uses: cleared when
// it goes, copied as VariantCopy copies, moved by taking its bits over. It is
// a VARIANT, so it passes wherever one is expected, as an argument or as an
// out-parameter (Receive empties it first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

class CAutoVariant : public VARIANT {
public:
    CAutoVariant() : VARIANT() { VariantInit(this); }
    ~CAutoVariant() { VariantClear(this); }
    // A copy that cannot be made leaves this one empty.
    CAutoVariant(const CAutoVariant& other);
    CAutoVariant& operator=(const CAutoVariant& other);
    CAutoVariant(CAutoVariant&& other) noexcept;
    CAutoVariant& operator=(CAutoVariant&& other) noexcept;

    static CAutoVariant FromDouble(double dValue);
    static CAutoVariant FromInt32(std::int32_t nValue);
    static CAutoVariant FromInt16(std::int16_t nValue);
    // A VT_BSTR holding strText; ill-formed UTF-8 becomes U+FFFD.
    static CAutoVariant FromText(std::string_view strText);

    const VARIANT& Get() const { return *this; }
    VARTYPE Type() const { return vt; }
    // Empties the value and lends it out to be filled, as an out-parameter.
    VARIANT* Receive();

    // VT_I2, VT_I4 or VT_R8: a value a variable of the engine can hold.
    bool IsNumber() const;
    // The UTF-8 text of a VT_BSTR (a lone surrogate becomes U+FFFD); empty
    // text for any other type.
    std::string Text() const;
};

// An owned VARIANT: cleared when it goes, moved by taking its bits over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

class CAutoVariant {
public:
    CAutoVariant() { VariantInit(&m_var); }
    ~CAutoVariant() { VariantClear(&m_var); }
    CAutoVariant(CAutoVariant&& other) noexcept;
    CAutoVariant& operator=(CAutoVariant&& other) noexcept;
    CAutoVariant(const CAutoVariant&) = delete;
    CAutoVariant& operator=(const CAutoVariant&) = delete;

    static CAutoVariant FromDouble(double dValue);
    static CAutoVariant FromInt32(std::int32_t nValue);
    static CAutoVariant FromInt16(std::int16_t nValue);
    // A VT_BSTR holding strText.
    static CAutoVariant FromText(std::string_view strText);

    const VARIANT& Get() const { return m_var; }
    VARTYPE Type() const { return m_var.vt; }
    // Empties the value and lends it out to be filled, as an out-parameter.
    VARIANT* Receive();

    // VT_I2, VT_I4 or VT_R8: a value a variable of the engine can hold.
    bool IsNumber() const;
    // The UTF-8 text of a VT_BSTR; empty text for any other type.
    std::string Text() const;

private:
    VARIANT m_var;
};

/*
 * Gives CAutoVariant its copy, move and typed construction. Copies go through VariantCopy. Moves
 * take the raw VARIANT bits and reset the source with VariantInit, so only one side ever clears
 * what they own. Text crosses between UTF-8 and BSTR through the replacing converters.
 */
#include "platform/AutoVariant.h"

#include <cstring>

#include "platform/Utf16.h"

CAutoVariant::CAutoVariant(const CAutoVariant& other) : VARIANT()
{
    // VariantCopy clears its destination first, so the target must already be a valid empty
    // VARIANT.
    VariantInit(this);
    VariantCopy(this, const_cast<CAutoVariant*>(&other));
}

CAutoVariant& CAutoVariant::operator=(const CAutoVariant& other)
{
    if (this != &other)
        VariantCopy(this, const_cast<CAutoVariant*>(&other));
    return *this;
}

CAutoVariant::CAutoVariant(CAutoVariant&& other) noexcept : VARIANT()
{
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
    // The source becomes VT_EMPTY, so its destructor's VariantClear frees nothing the new owner
    // now holds.
    VariantInit(&other);
}

CAutoVariant& CAutoVariant::operator=(CAutoVariant&& other) noexcept
{
    if (this != &other) {
        // The held value is freed before its bits are overwritten.
        VariantClear(this);
        std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
        VariantInit(&other);
    }
    return *this;
}

CAutoVariant CAutoVariant::FromDouble(double dValue)
{
    CAutoVariant value;
    value.vt = VT_R8;
    value.dblVal = dValue;
    return value;
}

CAutoVariant CAutoVariant::FromInt32(std::int32_t nValue)
{
    CAutoVariant value;
    value.vt = VT_I4;
    value.lVal = nValue;
    return value;
}

CAutoVariant CAutoVariant::FromInt16(std::int16_t nValue)
{
    CAutoVariant value;
    value.vt = VT_I2;
    value.iVal = nValue;
    return value;
}

CAutoVariant CAutoVariant::FromText(std::string_view strText)
{
    const COleString strWide = Utf8ToUtf16Replacing(strText);
    CAutoVariant value;
    value.vt = VT_BSTR;
    // The explicit length keeps any embedded NUL. A failed allocation leaves bstrVal null, which
    // Text reads as empty.
    value.bstrVal = SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
    return value;
}

VARIANT* CAutoVariant::Receive()
{
    // Clearing first keeps a callee that overwrites the out-parameter from leaking the old value.
    VariantClear(this);
    return this;
}

bool CAutoVariant::IsNumber() const
{
    return vt == VT_I2 || vt == VT_I4 || vt == VT_R8;
}

std::string CAutoVariant::Text() const
{
    if (vt != VT_BSTR || bstrVal == nullptr)
        return std::string();
    return Utf16ToUtf8Replacing(bstrVal, SysStringLen(bstrVal));
}

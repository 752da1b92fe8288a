#include "cli/AutoVariant.h"

#include <cstring>

#include "cli/AutoBstr.h"

CAutoVariant::CAutoVariant(CAutoVariant&& other) noexcept
{
    std::memcpy(&m_var, &other.m_var, sizeof(VARIANT));
    VariantInit(&other.m_var);
}

CAutoVariant& CAutoVariant::operator=(CAutoVariant&& other) noexcept
{
    if (this != &other) {
        VariantClear(&m_var);
        std::memcpy(&m_var, &other.m_var, sizeof(VARIANT));
        VariantInit(&other.m_var);
    }
    return *this;
}

CAutoVariant CAutoVariant::FromDouble(double dValue)
{
    CAutoVariant value;
    value.m_var.vt = VT_R8;
    value.m_var.dblVal = dValue;
    return value;
}

CAutoVariant CAutoVariant::FromInt32(std::int32_t nValue)
{
    CAutoVariant value;
    value.m_var.vt = VT_I4;
    value.m_var.lVal = nValue;
    return value;
}

CAutoVariant CAutoVariant::FromInt16(std::int16_t nValue)
{
    CAutoVariant value;
    value.m_var.vt = VT_I2;
    value.m_var.iVal = nValue;
    return value;
}

CAutoVariant CAutoVariant::FromText(std::string_view strText)
{
    CAutoVariant value;
    value.m_var.vt = VT_BSTR;
    value.m_var.bstrVal = CAutoBstr(strText).Detach();
    return value;
}

VARIANT* CAutoVariant::Receive()
{
    VariantClear(&m_var);
    return &m_var;
}

bool CAutoVariant::IsNumber() const
{
    return m_var.vt == VT_I2 || m_var.vt == VT_I4 || m_var.vt == VT_R8;
}

std::string CAutoVariant::Text() const
{
    if (m_var.vt != VT_BSTR || m_var.bstrVal == nullptr)
        return std::string();
    return CAutoBstr::ToUtf8(m_var.bstrVal, SysStringLen(m_var.bstrVal));
}

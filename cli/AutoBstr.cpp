/*
 * Owns one BSTR converted from UTF-8 text; destruction frees it and moves hand it on.
 */
#include "cli/AutoBstr.h"

#include <utility>

#include "platform/Utf16.h"

CAutoBstr::CAutoBstr(std::string_view strText)
{
    const COleString strWide = Utf8ToUtf16Replacing(strText);
    m_bstr = SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
}

CAutoBstr::~CAutoBstr()
{
    SysFreeString(m_bstr);
}

// The source is left null, so its destructor frees nothing.
CAutoBstr::CAutoBstr(CAutoBstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}

CAutoBstr& CAutoBstr::operator=(CAutoBstr&& other) noexcept
{
    // Without this check, a self-move would free the string it then keeps.
    if (this != &other) {
        SysFreeString(m_bstr);
        m_bstr = std::exchange(other.m_bstr, nullptr);
    }
    return *this;
}

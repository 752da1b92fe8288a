// An owned BSTR, and the conversions between the tool's UTF-8 texts and the
// UTF-16 strings that cross the automation boundary.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

class CAutoBstr {
public:
    CAutoBstr() = default;
    // A new BSTR holding strText; ill-formed UTF-8 becomes U+FFFD.
    explicit CAutoBstr(std::string_view strText);
    ~CAutoBstr();
    CAutoBstr(CAutoBstr&& other) noexcept;
    CAutoBstr& operator=(CAutoBstr&& other) noexcept;
    CAutoBstr(const CAutoBstr&) = delete;
    CAutoBstr& operator=(const CAutoBstr&) = delete;

    BSTR Get() const { return m_bstr; }
    // Hands the string to the caller, who frees it with SysFreeString.
    BSTR Detach();

    // The text of a BSTR (or of any NUL-terminated wide string) as UTF-8;
    // a lone surrogate becomes U+FFFD, null gives the empty text.
    static std::string ToUtf8(const OLECHAR* psz);
    static std::string ToUtf8(const OLECHAR* pch, std::size_t nLength);
    // strText as UTF-16 code units; ill-formed UTF-8 becomes U+FFFD.
    static std::basic_string<OLECHAR> ToUtf16(std::string_view strText);

private:
    BSTR m_bstr = nullptr;
};

// An owned BSTR made from the tool's UTF-8 text.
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

private:
    BSTR m_bstr = nullptr;
};

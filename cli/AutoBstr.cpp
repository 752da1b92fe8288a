#include "cli/AutoBstr.h"

#include <cstdint>
#include <utility>

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point that starts at strText[nPos], moving nPos past it; ill-formed
// sequences (overlong, surrogates, truncated, above U+10FFFF) give U+FFFD and
// skip one byte.
char32_t DecodeUtf8(std::string_view strText, std::size_t& nPos)
{
    const auto nLead = static_cast<unsigned char>(strText[nPos]);
    if (nLead < 0x80) {
        ++nPos;
        return nLead;
    }
    std::size_t nCount = 0;
    char32_t cMin = 0;
    char32_t c = 0;
    if ((nLead & 0xE0) == 0xC0) {
        nCount = 1, cMin = 0x80, c = nLead & 0x1F;
    } else if ((nLead & 0xF0) == 0xE0) {
        nCount = 2, cMin = 0x800, c = nLead & 0x0F;
    } else if ((nLead & 0xF8) == 0xF0) {
        nCount = 3, cMin = 0x10000, c = nLead & 0x07;
    } else {
        ++nPos;
        return REPLACEMENT_CHARACTER;
    }
    if (nPos + nCount >= strText.size()) {
        ++nPos;
        return REPLACEMENT_CHARACTER;
    }
    for (std::size_t i = 1; i <= nCount; ++i) {
        const auto nNext = static_cast<unsigned char>(strText[nPos + i]);
        if ((nNext & 0xC0) != 0x80) {
            ++nPos;
            return REPLACEMENT_CHARACTER;
        }
        c = (c << 6) | (nNext & 0x3F);
    }
    if (c < cMin || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++nPos;
        return REPLACEMENT_CHARACTER;
    }
    nPos += nCount + 1;
    return c;
}

void AppendUtf8(std::string& strOut, char32_t c)
{
    if (c < 0x80) {
        strOut += static_cast<char>(c);
    } else if (c < 0x800) {
        strOut += static_cast<char>(0xC0 | (c >> 6));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        strOut += static_cast<char>(0xE0 | (c >> 12));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | (c >> 18));
        strOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

CAutoBstr::CAutoBstr(std::string_view strText)
{
    const std::basic_string<OLECHAR> strWide = ToUtf16(strText);
    m_bstr = SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
}

CAutoBstr::~CAutoBstr()
{
    SysFreeString(m_bstr);
}

CAutoBstr::CAutoBstr(CAutoBstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}

CAutoBstr& CAutoBstr::operator=(CAutoBstr&& other) noexcept
{
    if (this != &other) {
        SysFreeString(m_bstr);
        m_bstr = std::exchange(other.m_bstr, nullptr);
    }
    return *this;
}

BSTR CAutoBstr::Detach()
{
    return std::exchange(m_bstr, nullptr);
}

std::string CAutoBstr::ToUtf8(const OLECHAR* psz)
{
    std::size_t nLength = 0;
    if (psz != nullptr) {
        while (psz[nLength] != 0)
            ++nLength;
    }
    return ToUtf8(psz, nLength);
}

std::string CAutoBstr::ToUtf8(const OLECHAR* pch, std::size_t nLength)
{
    std::string strOut;
    strOut.reserve(nLength);
    for (std::size_t i = 0; i < nLength; ++i) {
        const auto nUnit = static_cast<std::uint16_t>(pch[i]);
        char32_t c = nUnit;
        if (nUnit >= 0xD800 && nUnit <= 0xDBFF && i + 1 < nLength) {
            const auto nLow = static_cast<std::uint16_t>(pch[i + 1]);
            if (nLow >= 0xDC00 && nLow <= 0xDFFF) {
                c = 0x10000 + ((static_cast<char32_t>(nUnit) - 0xD800) << 10) + (nLow - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = REPLACEMENT_CHARACTER;
        AppendUtf8(strOut, c);
    }
    return strOut;
}

std::basic_string<OLECHAR> CAutoBstr::ToUtf16(std::string_view strText)
{
    std::basic_string<OLECHAR> strOut;
    strOut.reserve(strText.size());
    std::size_t nPos = 0;
    while (nPos < strText.size()) {
        const char32_t c = DecodeUtf8(strText, nPos);
        if (c >= 0x10000) {
            strOut += static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
            strOut += static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            strOut += static_cast<OLECHAR>(c);
        }
    }
    return strOut;
}

#include "platform/Utf16.h"

#include <cstdint>

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

void AppendUtf8(std::string& strOut, std::uint32_t nCode)
{
    if (nCode < 0x80) {
        strOut.push_back(static_cast<char>(nCode));
    } else if (nCode < 0x800) {
        strOut.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
        strOut.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    } else if (nCode < 0x10000) {
        strOut.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
        strOut.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        strOut.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    } else {
        strOut.push_back(static_cast<char>(0xF0 | (nCode >> 18)));
        strOut.push_back(static_cast<char>(0x80 | ((nCode >> 12) & 0x3F)));
        strOut.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        strOut.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    }
}

void AppendUtf16(COleString& strOut, std::uint32_t nCode)
{
    if (nCode < 0x10000) {
        strOut.push_back(static_cast<OLECHAR>(nCode));
        return;
    }
    nCode -= 0x10000;
    strOut.push_back(static_cast<OLECHAR>(0xD800 + (nCode >> 10)));
    strOut.push_back(static_cast<OLECHAR>(0xDC00 + (nCode & 0x3FF)));
}

std::size_t OleLength(const OLECHAR* psz)
{
    std::size_t nLength = 0;
    if (psz != nullptr)
        while (psz[nLength] != 0)
            ++nLength;
    return nLength;
}

bool Utf16ToUtf8(const OLECHAR* pch, std::size_t nLength, std::string& strOut)
{
    strOut.clear();
    for (std::size_t i = 0; i < nLength; ++i) {
        std::uint32_t nUnit = static_cast<std::uint16_t>(pch[i]);
        if (nUnit >= 0xDC00 && nUnit <= 0xDFFF)
            return false;
        if (nUnit >= 0xD800 && nUnit <= 0xDBFF) {
            if (i + 1 == nLength)
                return false;
            std::uint32_t nLow = static_cast<std::uint16_t>(pch[i + 1]);
            if (nLow < 0xDC00 || nLow > 0xDFFF)
                return false;
            nUnit = 0x10000 + ((nUnit - 0xD800) << 10) + (nLow - 0xDC00);
            ++i;
        }
        AppendUtf8(strOut, nUnit);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view strText, COleString& strOut)
{
    strOut.clear();
    for (std::size_t i = 0; i < strText.size();) {
        const auto nLead = static_cast<unsigned char>(strText[i++]);
        if (nLead < 0x80) {
            strOut.push_back(static_cast<OLECHAR>(nLead));
            continue;
        }
        std::size_t nMore = 0;
        std::uint32_t nCode = 0;
        std::uint32_t nMin = 0;
        if (nLead >= 0xC2 && nLead <= 0xDF) {
            nMore = 1;
            nCode = nLead & 0x1F;
            nMin = 0x80;
        } else if (nLead >= 0xE0 && nLead <= 0xEF) {
            nMore = 2;
            nCode = nLead & 0x0F;
            nMin = 0x800;
        } else if (nLead >= 0xF0 && nLead <= 0xF4) {
            nMore = 3;
            nCode = nLead & 0x07;
            nMin = 0x10000;
        } else {
            return false;
        }
        if (strText.size() - i < nMore)
            return false;
        for (std::size_t k = 0; k < nMore; ++k) {
            const auto c = static_cast<unsigned char>(strText[i++]);
            if (!IsContinuation(c))
                return false;
            nCode = (nCode << 6) | (c & 0x3F);
        }
        if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
            return false;
        AppendUtf16(strOut, nCode);
    }
    return true;
}

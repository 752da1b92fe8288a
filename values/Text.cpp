// The crossing between engine texts (UTF-8 bytes) and client strings (UTF-16
// BSTRs). Malformed input on either side never fails: every ill-formed piece
// becomes U+FFFD, so a client always gets a string and the engine always gets
// well-formed UTF-8 back.
//
// OLECHAR is char16_t here and a 16-bit wchar_t on Windows; the code builds the
// UTF-16 units as std::uint16_t and casts each one to OLECHAR, so it compiles
// and behaves the same on both.
#include "values/Text.h"

#include "platform/Utf16.h"

#include <cstdint>

namespace {

constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one character starting at strText[nPos] and advances nPos past it.
// An ill-formed sequence yields U+FFFD for its longest valid prefix (at least
// one byte), the replacement practice Unicode recommends.
std::uint32_t DecodeUtf8(std::string_view strText, std::size_t& nPos)
{
    const auto nLead = static_cast<unsigned char>(strText[nPos++]);
    if (nLead < 0x80)
        return nLead;

    std::size_t nMore = 0;
    std::uint32_t nCode = 0;
    // Bounds of the second byte; they exclude overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char nLow = 0x80;
    unsigned char nHigh = 0xBF;
    if (nLead >= 0xC2 && nLead <= 0xDF) {
        nMore = 1;
        nCode = nLead & 0x1F;
    } else if (nLead >= 0xE0 && nLead <= 0xEF) {
        nMore = 2;
        nCode = nLead & 0x0F;
        if (nLead == 0xE0)
            nLow = 0xA0;
        else if (nLead == 0xED)
            nHigh = 0x9F;
    } else if (nLead >= 0xF0 && nLead <= 0xF4) {
        nMore = 3;
        nCode = nLead & 0x07;
        if (nLead == 0xF0)
            nLow = 0x90;
        else if (nLead == 0xF4)
            nHigh = 0x8F;
    } else {
        return REPLACEMENT_CHARACTER;
    }

    for (std::size_t i = 0; i < nMore; ++i) {
        if (nPos >= strText.size())
            return REPLACEMENT_CHARACTER;
        const auto c = static_cast<unsigned char>(strText[nPos]);
        const bool bValid = i == 0 ? (c >= nLow && c <= nHigh) : IsContinuation(c);
        if (!bValid)
            return REPLACEMENT_CHARACTER;
        nCode = (nCode << 6) | (c & 0x3F);
        ++nPos;
    }
    return nCode;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

BSTR AllocBstr(std::string_view strText)
{
    COleString strWide;
    strWide.reserve(strText.size());
    std::size_t nPos = 0;
    while (nPos < strText.size())
        AppendUtf16(strWide, DecodeUtf8(strText, nPos));
    // data() of an empty string is a valid pointer to NUL, so the empty text
    // gives an empty BSTR rather than a null one.
    return SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
}

CString BstrToText(const OLECHAR* bstr)
{
    CString strOut;
    if (bstr == nullptr)
        return strOut;
    // The length prefix, not a NUL, ends a BSTR: embedded NULs are kept.
    const std::size_t nLength = SysStringLen(const_cast<BSTR>(bstr));
    strOut.reserve(nLength);
    for (std::size_t i = 0; i < nLength; ++i) {
        const std::uint32_t nUnit = static_cast<std::uint16_t>(bstr[i]);
        if (nUnit >= 0xD800 && nUnit <= 0xDBFF && i + 1 < nLength) {
            const std::uint32_t nNext = static_cast<std::uint16_t>(bstr[i + 1]);
            if (nNext >= 0xDC00 && nNext <= 0xDFFF) {
                AppendUtf8(strOut, 0x10000 + ((nUnit - 0xD800) << 10) + (nNext - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool bLoneSurrogate = nUnit >= 0xD800 && nUnit <= 0xDFFF;
        AppendUtf8(strOut, bLoneSurrogate ? REPLACEMENT_CHARACTER : nUnit);
    }
    return strOut;
}

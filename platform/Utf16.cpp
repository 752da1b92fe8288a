/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. DecodeUtf8 or DecodeUtf16 reads
 * a code point and advances a position the caller holds, and AppendUtf8 or AppendUtf16 writes it
 * in the other form. The strict converters stop at the first piece that clears bWellFormed, while
 * the replacing ones go on and write U+FFFD for each such piece. IsUtf8 passes over ASCII eight
 * bytes at a time before it decodes anything, and Utf8Replacing uses it to return well-formed
 * input unchanged.
 */
#include "platform/Utf16.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsContinuation(unsigned char c)
{
    // Continuation bytes are 80 to BF, whose top two bits are 10.
    return (c & 0xC0) == 0x80;
}

bool IsControl(std::uint32_t nCode)
{
    return nCode < 0x20 || (nCode >= 0x7F && nCode <= 0x9F);
}

}  // namespace

void AppendUtf8(std::string& strOut, std::uint32_t nCode)
{
    if (nCode < 0x80) {
        strOut.push_back(static_cast<char>(nCode));
    } else if (nCode < 0x800) {
        // Two bytes carry 11 bits, so U+00E9 gives C0|3 = C3 and then 80|29 = A9.
        strOut.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
        strOut.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    } else if (nCode < 0x10000) {
        strOut.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
        strOut.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        strOut.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    } else {
        // Four bytes carry 21 bits. With nCode at most U+10FFFF, nCode >> 18 is at most 4, so the
        // lead byte stays within F0 to F4.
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
    // A code point above U+FFFF becomes a surrogate pair built from its 20-bit offset: U+1F600
    // gives offset F600, a high unit of D800+3D = D83D and a low unit of DC00+200 = DE00.
    nCode -= 0x10000;
    strOut.push_back(static_cast<OLECHAR>(0xD800 + (nCode >> 10)));
    strOut.push_back(static_cast<OLECHAR>(0xDC00 + (nCode & 0x3FF)));
}

// The bounds of the second byte exclude overlong forms, surrogates and code
// points above U+10FFFF, so a piece ends at the first byte that no
// well-formed sequence could have there.
std::uint32_t DecodeUtf8(std::string_view strText, std::size_t& nPos, bool& bWellFormed)
{
    // A byte below 80 is its own code point and needs no range check.
    const auto nLead = static_cast<unsigned char>(strText[nPos++]);
    if (nLead < 0x80)
        return nLead;

    std::size_t nMore = 0;
    std::uint32_t nCode = 0;
    unsigned char nLow = 0x80;
    unsigned char nHigh = 0xBF;
    // Leads C0 and C1 are excluded because they could only start overlong two-byte forms.
    if (nLead >= 0xC2 && nLead <= 0xDF) {
        nMore = 1;
        nCode = nLead & 0x1Fu;
    } else if (nLead >= 0xE0 && nLead <= 0xEF) {
        nMore = 2;
        nCode = nLead & 0x0Fu;
        // After E0 the next byte must be A0 or above, since anything lower is overlong. After ED
        // it must be at most 9F, since anything higher would encode a surrogate from D800 to DFFF.
        if (nLead == 0xE0)
            nLow = 0xA0;
        else if (nLead == 0xED)
            nHigh = 0x9F;
    } else if (nLead >= 0xF0 && nLead <= 0xF4) {
        nMore = 3;
        nCode = nLead & 0x07u;
        // After F0 the next byte must be 90 or above to reach U+10000, and after F4 it must be at
        // most 8F to stay at or below U+10FFFF.
        if (nLead == 0xF0)
            nLow = 0x90;
        else if (nLead == 0xF4)
            nHigh = 0x8F;
    } else {
        // Any other lead (80 to C1, or F5 to FF) is a piece of one byte, and nPos has already
        // moved past it.
        bWellFormed = false;
        return UNICODE_REPLACEMENT;
    }

    for (std::size_t i = 0; i < nMore; ++i) {
        // The end of the text reads as a 0 byte, which no sequence continues with.
        const unsigned char c = nPos < strText.size() ? static_cast<unsigned char>(strText[nPos])
                                                      : static_cast<unsigned char>(0);
        // Only the first trailing byte has the narrowed range; each later one need only be 80 to
        // BF.
        if (!(i == 0 ? (c >= nLow && c <= nHigh) : IsContinuation(c))) {
            bWellFormed = false;
            // nPos is not moved past the rejected byte, so that byte starts the next piece. For E2
            // 82 41, E2 82 is consumed here and 41 is left to read as 'A'.
            return UNICODE_REPLACEMENT;
        }
        // For example, C3 A9 gives (3 << 6) | 29 = E9.
        nCode = (nCode << 6) | (c & 0x3Fu);
        ++nPos;
    }
    return nCode;
}

std::uint32_t DecodeUtf16(const OLECHAR* pch, std::size_t nLength, std::size_t& nPos, bool& bWellFormed)
{
    const std::uint32_t nUnit = static_cast<std::uint16_t>(pch[nPos++]);
    if (nUnit < 0xD800 || nUnit > 0xDFFF)
        return nUnit;
    // A pair forms only when a high surrogate (D800 to DBFF) is followed by a low one (DC00 to
    // DFFF).
    if (nUnit <= 0xDBFF && nPos < nLength) {
        const std::uint32_t nNext = static_cast<std::uint16_t>(pch[nPos]);
        if (nNext >= 0xDC00 && nNext <= 0xDFFF) {
            ++nPos;
            // For example, D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600.
            return 0x10000 + ((nUnit - 0xD800) << 10) + (nNext - 0xDC00);
        }
    }
    // A lone low surrogate, or a high one at the end or before a unit that is not a low surrogate,
    // consumes one unit, so the following unit is read on its own.
    bWellFormed = false;
    return UNICODE_REPLACEMENT;
}

// Formulas are nearly always ASCII: eight bytes at a time are checked for a
// byte above 127 before the first one that has one is decoded.
bool IsUtf8(std::string_view strText)
{
    std::size_t nAscii = 0;
    for (; nAscii + 8 <= strText.size(); nAscii += 8) {
        std::uint64_t nBytes;
        std::memcpy(&nBytes, strText.data() + nAscii, 8);
        // Any byte with its top bit set stops the fast scan at the start of its eight-byte block.
        if ((nBytes & 0x8080808080808080ull) != 0)
            break;
    }
    // The last few bytes of an ASCII text are read as the last eight, which
    // overlap bytes already passed.
    if (nAscii < strText.size() && nAscii + 8 > strText.size() && strText.size() >= 8) {
        std::uint64_t nBytes;
        std::memcpy(&nBytes, strText.data() + strText.size() - 8, 8);
        if ((nBytes & 0x8080808080808080ull) == 0)
            return true;
    }
    bool bWellFormed = true;
    // Decoding starts at the block holding the first high byte, or at the leftover bytes, and
    // stops at the first ill-formed piece.
    for (std::size_t nPos = nAscii; nPos < strText.size() && bWellFormed;) {
        if (static_cast<unsigned char>(strText[nPos]) < 0x80)
            ++nPos;
        else
            DecodeUtf8(strText, nPos, bWellFormed);
    }
    return bWellFormed;
}

std::size_t OleLength(const OLECHAR* psz)
{
    std::size_t nLength = 0;
    if (psz != nullptr)
        while (psz[nLength] != 0)
            ++nLength;
    return nLength;
}

std::string Utf16ToUtf8Replacing(const OLECHAR* pch, std::size_t nLength)
{
    std::string strOut;
    // Each UTF-16 unit yields at least one UTF-8 byte, so nLength is a lower bound on the output
    // size.
    strOut.reserve(nLength);
    bool bWellFormed = true;
    // bWellFormed is never read here, so every piece is replaced and the loop runs to the end.
    for (std::size_t nPos = 0; nPos < nLength;)
        AppendUtf8(strOut, DecodeUtf16(pch, nLength, nPos, bWellFormed));
    return strOut;
}

COleString Utf8ToUtf16Replacing(std::string_view strText)
{
    COleString strOut;
    strOut.reserve(strText.size());
    bool bWellFormed = true;
    for (std::size_t nPos = 0; nPos < strText.size();)
        AppendUtf16(strOut, DecodeUtf8(strText, nPos, bWellFormed));
    return strOut;
}

bool Utf16ToUtf8(const OLECHAR* pch, std::size_t nLength, std::string& strOut)
{
    strOut.clear();
    bool bWellFormed = true;
    // The loop ends after the first ill-formed piece, and strOut then holds the text converted
    // before that piece plus its U+FFFD.
    for (std::size_t nPos = 0; nPos < nLength && bWellFormed;)
        AppendUtf8(strOut, DecodeUtf16(pch, nLength, nPos, bWellFormed));
    return bWellFormed;
}

bool Utf8ToUtf16(std::string_view strText, COleString& strOut)
{
    strOut.clear();
    bool bWellFormed = true;
    for (std::size_t nPos = 0; nPos < strText.size() && bWellFormed;)
        AppendUtf16(strOut, DecodeUtf8(strText, nPos, bWellFormed));
    return bWellFormed;
}

std::string Utf8Replacing(std::string_view strText)
{
    // Text that IsUtf8 accepts is copied as is and is not re-encoded.
    if (IsUtf8(strText))
        return std::string(strText);
    std::string strOut;
    strOut.reserve(strText.size() + 2);
    bool bWellFormed = true;
    for (std::size_t nPos = 0; nPos < strText.size();)
        AppendUtf8(strOut, DecodeUtf8(strText, nPos, bWellFormed));
    return strOut;
}

// A C0 control or DEL is one byte below 0x80 that no sequence holds; a C1
// control is the two bytes C2 80 to C2 9F.
bool HasControlCharacter(std::string_view strText)
{
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const auto c = static_cast<unsigned char>(strText[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < strText.size() && static_cast<unsigned char>(strText[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(strText[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

std::string EscapedText(std::string_view strText)
{
    std::string strOut;
    strOut.reserve(strText.size());
    char szEscape[8];
    for (std::size_t nPos = 0; nPos < strText.size();) {
        const std::size_t nStart = nPos;
        // bWellFormed is reset for each code point, so each piece is judged on its own.
        bool bWellFormed = true;
        const std::uint32_t nCode = DecodeUtf8(strText, nPos, bWellFormed);
        if (!bWellFormed) {
            // Every byte of an ill-formed piece is escaped, so E2 82 41 gives \xe2\x82 followed by
            // A.
            for (std::size_t i = nStart; i < nPos; ++i) {
                std::snprintf(szEscape, sizeof szEscape, "\\x%02x", static_cast<unsigned char>(strText[i]));
                strOut += szEscape;
            }
        } else if (IsControl(nCode)) {
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", static_cast<unsigned>(nCode));
            strOut += szEscape;
        } else {
            // A well-formed code point that is not a control is copied as its original bytes.
            strOut.append(strText, nStart, nPos - nStart);
        }
    }
    return strOut;
}

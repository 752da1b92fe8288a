// Names compare without regard to the case of ASCII letters, and of nothing
// else: A-Z fold to a-z and every other unit (bytes of UTF-8, UTF-16 units)
// must match exactly. Variables, builtin words, method names, registry keys
// and the tool's own words all compare this way, through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Assert.h"

// c with A-Z folded to a-z; any other unit unchanged. TChar is a character
// or code-unit type.
template <class TChar>
constexpr TChar FoldAscii(TChar c)
{
    return (c >= TChar('A') && c <= TChar('Z')) ? static_cast<TChar>(c - TChar('A') + TChar('a')) : c;
}

// The eight bytes of w with A-Z folded to a-z, all at once: a byte below 0x80
// that is at least 'A' and at most 'Z' gains the 0x20 bit; every other byte,
// and every byte of UTF-8 beyond ASCII, stays as it is.
constexpr std::uint64_t FoldAsciiWord(std::uint64_t w)
{
    constexpr std::uint64_t nOnes = 0x0101010101010101ull;
    constexpr std::uint64_t nTops = 0x8080808080808080ull;
    const std::uint64_t nLow = w & ~nTops;
    const std::uint64_t nFromA = nLow + (0x80 - 'A') * nOnes;      // top bit: byte >= 'A'
    const std::uint64_t nPastZ = nLow + (0x80 - 'Z' - 1) * nOnes;  // top bit: byte > 'Z'
    return w | ((nFromA & ~nPastZ & ~w & nTops) >> 2);
}

// The nBytes bytes at pBytes, 0 < nBytes <= 8, in one integer, the first in
// its lowest byte and zeros above the last; with FoldAsciiWord, the key of a
// short name. Every byte is read and none beyond the text: the last four
// bytes are loaded over the first four, or the last and middle bytes over the
// first, and a byte read twice lands in its one place both times.
inline std::uint64_t PackedBytes(const char* pBytes, std::size_t nBytes) noexcept
{
    FORMULA_ASSERT(nBytes > 0 && nBytes <= 8);
    if (nBytes >= 4) {
        std::uint32_t nFirst;
        std::uint32_t nLast;
        std::memcpy(&nFirst, pBytes, 4);
        std::memcpy(&nLast, pBytes + nBytes - 4, 4);
        return nFirst | (static_cast<std::uint64_t>(nLast) << (8 * (nBytes - 4)));
    }
    const auto Byte = [pBytes](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(pBytes[i]));
    };
    return Byte(0) | (Byte(nBytes / 2) << (8 * (nBytes / 2))) | (Byte(nBytes - 1) << (8 * (nBytes - 1)));
}

// True when the texts are equal with the ASCII letters A-Z folded to a-z;
// every other byte must match exactly.
constexpr bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// True when every unit of strUnits (UTF-16 code units) is ASCII and the units
// spell strText with A-Z folded to a-z: SameText of strText and the units'
// UTF-8 is then true. False for a unit beyond ASCII, which may still spell
// strText once converted: such a name must be compared as UTF-8.
template <class TUnit>
constexpr bool SameAsciiUnits(std::string_view strText, std::basic_string_view<TUnit> strUnits)
{
    if (strText.size() != strUnits.size())
        return false;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const auto nUnit = static_cast<std::uint32_t>(strUnits[i]);
        const auto nByte = static_cast<std::uint32_t>(static_cast<unsigned char>(strText[i]));
        // A name given again is nearly always spelled as before: that case
        // runs straight through.
        if (nUnit != nByte || nUnit >= 0x80) [[unlikely]] {
            if (nUnit >= 0x80 || FoldAscii(nUnit) != FoldAscii(nByte))
                return false;
        }
    }
    return true;
}

// A copy of the text with A-Z folded to a-z.
inline std::string FoldedText(std::string_view strText)
{
    std::string strFolded(strText);
    for (char& c : strFolded)
        c = FoldAscii(c);
    return strFolded;
}

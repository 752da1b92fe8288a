#include "variables/CellBlock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "platform/LargeBlock.h"

namespace {

// The decimal digits of the rows up to nRow, each counted once: a name's
// length is the prefix's and its row's digits.
std::size_t DigitsUpTo(std::int64_t nRow)
{
    std::size_t nDigits = 0;
    std::int64_t nFrom = 1;
    for (std::size_t nWidth = 1; nFrom <= nRow; ++nWidth, nFrom *= 10) {
        const std::int64_t nTo = std::min(nRow, nFrom * 10 - 1);
        nDigits += nWidth * static_cast<std::size_t>(nTo - nFrom + 1);
    }
    return nDigits;
}

}  // namespace

// The names first, then the entries in storage of their own; if that cannot
// be had, the names' storage is given back before the exception goes on. The row's digits are
// counted up in place rather than converted afresh for each cell.
CCellBlock::CCellBlock(std::string_view strPrefix, std::int32_t nFirstRow, std::uint32_t nCells)
    : m_strFoldedPrefix(FoldedText(strPrefix)), m_nFirstRow(nFirstRow), m_nCells(nCells)
{
    FORMULA_ASSERT(nFirstRow > 0 && nCells > 0);
    const std::int64_t nLastRow = static_cast<std::int64_t>(nFirstRow) + nCells - 1;
    const std::size_t nBytes = nCells * CVariableEntry::PackedSize(strPrefix.size()) + DigitsUpTo(nLastRow) -
                               DigitsUpTo(static_cast<std::int64_t>(nFirstRow) - 1);
    // The packed name of the current row: its length, the prefix, the digits.
    std::vector<char> name(CVariableEntry::PackedSize(strPrefix.size()) + 16);
    m_pNames = static_cast<char*>(AllocateLargeBlock(nBytes));
    char* const pDigits = name.data() + CVariableEntry::PackedSize(strPrefix.size());
    std::memcpy(pDigits - strPrefix.size(), strPrefix.data(), strPrefix.size());
    char* pDigitsEnd = std::to_chars(pDigits, pDigits + 16, nFirstRow).ptr;
    try {
        m_pEntries = static_cast<CVariableEntry*>(AllocateLargeBlock(sizeof(CVariableEntry) * nCells));
    } catch (...) {
        FreeLargeBlock(m_pNames);
        throw;
    }
    char* p = m_pNames;
    for (std::uint32_t i = 0; i < nCells; ++i) {
        const auto nPacked = static_cast<std::size_t>(pDigitsEnd - name.data());
        CVariableEntry::PackLength(name.data(), nPacked - sizeof(std::uint32_t));
        std::memcpy(p, name.data(), nPacked);
        ::new (static_cast<void*>(m_pEntries + i)) CVariableEntry(p, i + 1);
        p += nPacked;
        // The next row: nines roll over to zeros, and a row of nines grows a digit.
        char* q = pDigitsEnd;
        while (q != pDigits && q[-1] == '9')
            *--q = '0';
        if (q == pDigits) {
            *pDigitsEnd++ = '0';
            pDigits[0] = '1';
        } else {
            ++q[-1];
        }
    }
}

CCellBlock::~CCellBlock()
{
    for (std::uint32_t i = 0; i < m_nCells; ++i)
        m_pEntries[i].~CVariableEntry();
    FreeLargeBlock(m_pEntries);
    FreeLargeBlock(m_pNames);
}

#include "variables/CellBlock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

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

// The names first, then the entries in storage of their own; if the storage
// cannot be had, the names go with the exception. The row's digits are
// counted up in place rather than converted afresh for each cell.
CCellBlock::CCellBlock(std::string_view strPrefix, std::int32_t nFirstRow, std::uint32_t nCells)
    : m_strFoldedPrefix(FoldedText(strPrefix)), m_nFirstRow(nFirstRow), m_nCells(nCells)
{
    const std::int64_t nLastRow = static_cast<std::int64_t>(nFirstRow) + nCells - 1;
    const std::size_t nBytes = nCells * CVariableEntry::PackedSize(strPrefix.size()) + DigitsUpTo(nLastRow) -
                               DigitsUpTo(static_cast<std::int64_t>(nFirstRow) - 1);
    m_names.reset(new char[nBytes]);
    // The packed name of the current row: its length, the prefix, the digits.
    std::vector<char> name(CVariableEntry::PackedSize(strPrefix.size()) + 16);
    char* const pDigits = name.data() + CVariableEntry::PackedSize(strPrefix.size());
    std::memcpy(pDigits - strPrefix.size(), strPrefix.data(), strPrefix.size());
    char* pDigitsEnd = std::to_chars(pDigits, pDigits + 16, nFirstRow).ptr;
    m_pEntries = static_cast<CVariableEntry*>(::operator new(sizeof(CVariableEntry) * nCells));
    char* p = m_names.get();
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
    ::operator delete(m_pEntries);
}

#include "variables/CellBlock.h"

#include <charconv>
#include <new>

// The names first, then the entries in storage of their own; if the storage
// cannot be had, the names go with the exception.
CCellBlock::CCellBlock(std::string_view strPrefix, std::int32_t nFirstRow, std::uint32_t nCells)
    : m_strFoldedPrefix(FoldedText(strPrefix)), m_nFirstRow(nFirstRow), m_nCells(nCells),
      m_names(new CString[nCells])
{
    char digits[16];
    for (std::uint32_t i = 0; i < nCells; ++i) {
        const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(nFirstRow) + i);
        CString& strName = m_names[i];
        strName.reserve(strPrefix.size() + static_cast<std::size_t>(result.ptr - digits));
        strName.append(strPrefix).append(digits, result.ptr);
    }
    m_pEntries = static_cast<CVariableEntry*>(::operator new(sizeof(CVariableEntry) * nCells));
    for (std::uint32_t i = 0; i < nCells; ++i)
        ::new (static_cast<void*>(m_pEntries + i)) CVariableEntry(&m_names[i], i + 1);
}

CCellBlock::~CCellBlock()
{
    for (std::uint32_t i = 0; i < m_nCells; ++i)
        m_pEntries[i].~CVariableEntry();
    ::operator delete(m_pEntries);
}

// The cells of one run of a range that no entry named before: the entries of
// prefix+row for nCells rows from nFirstRow, made at once, side by side in
// row order, with their names packed in one buffer.
//
// A block is owned by its variable table and keeps its entries' addresses for
// its whole life. The table hands its entries out first to last when they are
// detached; only the entries from GetDetached() on are still the table's.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Assert.h"
#include "variables/VariableEntry.h"

class CCellBlock {
public:
    CCellBlock(std::string_view strPrefix, std::int32_t nFirstRow, std::uint32_t nCells);
    ~CCellBlock();
    CCellBlock(const CCellBlock&) = delete;
    CCellBlock& operator=(const CCellBlock&) = delete;

    CVariableEntry* GetEntry(std::uint32_t nIndex) { return m_pEntries + nIndex; }
    std::uint32_t GetCount() const { return m_nCells; }
    std::int32_t GetFirstRow() const { return m_nFirstRow; }
    // The prefix with A-Z folded to a-z.
    const CString& GetFoldedPrefix() const { return m_strFoldedPrefix; }

    // The first row still held by the table, and the row past the last.
    std::int64_t GetLiveFirstRow() const { return static_cast<std::int64_t>(m_nFirstRow) + m_nDetached; }
    std::int64_t GetEndRow() const { return static_cast<std::int64_t>(m_nFirstRow) + m_nCells; }
    std::uint32_t GetDetached() const { return m_nDetached; }
    // The next entry is no longer the table's.
    void NoteDetached()
    {
        FORMULA_ASSERT(m_nDetached < m_nCells);
        ++m_nDetached;
    }

    // The live entry of row nRow, or null when the block does not hold it.
    CVariableEntry* FindRow(std::int64_t nRow)
    {
        return nRow >= GetLiveFirstRow() && nRow < GetEndRow() ? m_pEntries + (nRow - m_nFirstRow) : nullptr;
    }

private:
    CString m_strFoldedPrefix;
    std::int32_t m_nFirstRow;
    std::uint32_t m_nCells;
    std::uint32_t m_nDetached = 0;
    // Both in storage of AllocateLargeBlock: a long range's cells are written
    // at once into fresh memory.
    char* m_pNames = nullptr;
    CVariableEntry* m_pEntries = nullptr;  // m_nCells entries
};

// A named variable of one engine: its name as first met, whether the client
// has given it a value or a formula, and its current value.
//
// An entry is 40 bytes: the value first, then the flag, and the name by
// address: a 32-bit length followed by the name's bytes. A variable met on
// its own holds its name in a heap block of its own; the cells a range makes
// lie side by side in a block of their table (CCellBlock), their names packed
// in one buffer of the block, so that a sum over the range reads 40 bytes a
// cell in address order and a cell's name costs its bytes and the length.
// The entry has no virtual functions: nothing derives from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/Assert.h"
#include "values/Text.h"
#include "values/Value.h"

class CVariableEntry {
public:
    // An entry on its own, holding a copy of the name.
    explicit CVariableEntry(std::string_view strName) : m_pName(OwnName(strName)) {}
    ~CVariableEntry()
    {
        if (m_nCell == 0)
            delete[] m_pName;
    }
    CVariableEntry(const CVariableEntry&) = delete;
    CVariableEntry& operator=(const CVariableEntry&) = delete;

    std::string_view GetName() const
    {
        std::uint32_t nLength;
        std::memcpy(&nLength, m_pName, sizeof nLength);
        return std::string_view(m_pName + sizeof nLength, nLength);
    }
    // The bytes a name takes where an entry points: its length and its text.
    static std::size_t PackedSize(std::size_t nLength) { return sizeof(std::uint32_t) + nLength; }
    // Writes the length nLength at pPacked; the text follows it there.
    static void PackLength(char* pPacked, std::size_t nLength)
    {
        FORMULA_ASSERT(nLength <= UINT32_MAX);
        const auto n = static_cast<std::uint32_t>(nLength);
        std::memcpy(pPacked, &n, sizeof n);
    }
    // Whether the entry is a cell of a block, owned by its table's block
    // rather than by whoever holds its address.
    bool IsBlockCell() const { return m_nCell != 0; }
    // The entry's place in its block counted from 1; 0 for an entry on its own.
    std::uint32_t GetBlockPlace() const { return m_nCell; }

    CValue m_value;
    std::int32_t m_bHasValue = 0;

private:
    friend class CCellBlock;
    // A cell of a block: the block keeps the name, packed at pName.
    CVariableEntry(const char* pName, std::uint32_t nCell) : m_nCell(nCell), m_pName(pName)
    {
        FORMULA_ASSERT(nCell != 0);
    }

    static const char* OwnName(std::string_view strName)
    {
        char* const pPacked = new char[PackedSize(strName.size())];
        PackLength(pPacked, strName.size());
        std::memcpy(pPacked + sizeof(std::uint32_t), strName.data(), strName.size());
        return pPacked;
    }

    std::uint32_t m_nCell = 0;
    const char* m_pName;
};

// A named variable of one engine: its name as first met, whether the client
// has given it a value or a formula, and its current value.
//
// An entry is 40 bytes: the value first, then the flag, and the name by
// address. A variable met on its own holds its name in a heap string of its
// own; the cells a range makes lie side by side in a block of their table
// (CCellBlock), their names in a parallel array of the block, so that a sum
// over the range reads 40 bytes a cell in address order. The entry has no
// virtual functions: nothing derives from it.
#pragma once

#include <cstdint>

#include "values/Text.h"
#include "values/Value.h"

class CVariableEntry {
public:
    // An entry on its own, holding a copy of the name.
    explicit CVariableEntry(const CString& strName) : m_pName(new CString(strName)) {}
    ~CVariableEntry()
    {
        if (m_nCell == 0)
            delete m_pName;
    }
    CVariableEntry(const CVariableEntry&) = delete;
    CVariableEntry& operator=(const CVariableEntry&) = delete;

    const CString& GetName() const { return *m_pName; }
    // Whether the entry is a cell of a block, owned by its table's block
    // rather than by whoever holds its address.
    bool IsBlockCell() const { return m_nCell != 0; }
    // The entry's place in its block counted from 1; 0 for an entry on its own.
    std::uint32_t GetBlockPlace() const { return m_nCell; }

    CValue m_value;
    std::int32_t m_bHasValue = 0;

private:
    friend class CCellBlock;
    // A cell of a block: the block keeps the name.
    CVariableEntry(const CString* pName, std::uint32_t nCell) : m_nCell(nCell), m_pName(pName) {}

    std::uint32_t m_nCell = 0;
    const CString* m_pName;
};

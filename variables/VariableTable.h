// The variables of one engine, found by name without regard to ASCII case.
//
// Beside the array the table keeps a hash index from the folded name to the
// entry, so that a formula with a million range cells compiles in linear time.
// The index never changes what Find answers: the first entry in insertion
// order whose name matches. Entries must only be added, detached and removed
// through this class so that the index stays in step with the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "variables/LockedPtrArray.h"
#include "variables/VariableEntry.h"

class CVariableTable : public CLockedPtrArray<CVariableEntry> {
public:
    CVariableEntry* Find(std::string_view strName) const;

    void Add(std::unique_ptr<CVariableEntry> pEntry);
    std::unique_ptr<CVariableEntry> DetachFirst();
    void RemoveAll();
    // Makes room in the index for nMore further entries.
    void Reserve(std::size_t nMore)
    {
        CLockGuard guard(m_lock);
        m_index.reserve(m_index.size() + nMore);
    }

private:
    struct CFoldedHash {
        std::size_t operator()(std::string_view s) const noexcept;
    };
    struct CFoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    // Keys view the entries' own names, which never change while they live.
    std::unordered_map<std::string_view, CVariableEntry*, CFoldedHash, CFoldedEqual> m_index;
    // Entries whose name an earlier entry already holds in the index; while
    // there are none, detaching never has to look for a successor.
    std::uint32_t m_nShadowed = 0;
};

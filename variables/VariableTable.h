// The variables of one engine, found by name without regard to ASCII case.
//
// Beside the array the table keeps a hash index from the folded name to the
// entry, so that a formula with a million range cells compiles in linear time
// and AssignVariable finds its entry in a probe or two. The index is a flat
// open-addressed table (linear probing, at most three quarters full) of the
// entry and its name's hash: no node per entry to allocate or free, and a
// mismatch is mostly told by the hash without reading the entry. The index
// never changes what Find answers: the first entry in insertion order whose
// name matches. Entries must only be added, detached and removed through this
// class so that the index stays in step with the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "variables/LockedPtrArray.h"
#include "variables/VariableEntry.h"

class CVariableTable : public CLockedPtrArray<CVariableEntry> {
public:
    CVariableTable() = default;
    ~CVariableTable() override = default;

    CVariableEntry* Find(std::string_view strName) const;

    void Add(std::unique_ptr<CVariableEntry> pEntry);
    std::unique_ptr<CVariableEntry> DetachFirst();
    void RemoveAll();
    // Makes room in the index for nMore further entries.
    void Reserve(std::size_t nMore);

    // The hash of the name with A-Z folded to a-z: names that differ only in
    // ASCII case hash alike.
    static std::uint64_t FoldedHash(std::string_view strName) noexcept;

private:
    struct INDEX_SLOT {
        std::uint64_t nHash;
        CVariableEntry* pEntry;  // null: the slot is free
    };

    // The slot holding an entry named strName (of hash nHash), or the free
    // slot where the search ended. The index must have slots.
    std::size_t Probe(std::string_view strName, std::uint64_t nHash) const;
    // Rebuilds the index with nSlots slots (a power of two), every entry in it.
    void Rehash(std::size_t nSlots);
    // Empties slot nSlot, moving later entries of the cluster back so that
    // every probe still reaches its entry.
    void EraseSlot(std::size_t nSlot);

    std::unique_ptr<INDEX_SLOT[]> m_slots;
    std::size_t m_nSlots = 0;  // zero or a power of two
    std::size_t m_nIndexed = 0;
    // Entries whose name an earlier entry already holds in the index; while
    // there are none, detaching never has to look for a successor.
    std::uint32_t m_nShadowed = 0;
};

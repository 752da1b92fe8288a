// The process-wide catalogue of builtins: filled once from a constant table,
// read-only afterwards, shared by every engine. Filling and emptying take its
// lock; once filled, lookups read an index built then, without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "builtins/BuiltinEntry.h"
#include "builtins/BuiltinIndex.h"
#include "variables/LockedPtrArray.h"

class CBuiltinCatalogue : public CLockedPtrArray<CBuiltinEntry> {
public:
    CBuiltinCatalogue() = default;
    ~CBuiltinCatalogue() override = default;

    // As the array's own, and each drops the index: lookups scan the entries
    // under the lock again until the next BuildIndex.
    void Add(std::unique_ptr<CBuiltinEntry> pEntry);
    std::unique_ptr<CBuiltinEntry> DetachFirst();
    void RemoveAll();
    // Indexes the entries held now: lookups read the index, and take no lock,
    // until the catalogue next changes.
    void BuildIndex();

    // The first entry in table order with the id (or the word, ASCII case
    // folded) whose name sets share a bit with nNameSets, or why there is none.
    BUILTIN_LOOKUP LookUpId(std::int32_t nId, std::int32_t nNameSets) const;
    BUILTIN_LOOKUP LookUpName(std::string_view strWord, std::int32_t nNameSets) const;
    // LookUpId and LookUpName for callers to whom a word of another set is an
    // error: null when no entry has the key; throws
    // CFormulaError(FERR_NOT_AVAILABLE) when entries have it but none in the
    // requested sets. Entries stay valid until EmptyCatalogue.
    const CBuiltinEntry* FindById(std::int32_t nId, std::int32_t nNameSets) const;
    const CBuiltinEntry* FindByName(std::string_view strWord, std::int32_t nNameSets) const;

private:
    // LookUpName of a catalogue without its index.
    BUILTIN_LOOKUP ScanName(std::string_view strWord, std::int32_t nNameSets) const;
    // Drops the index; the caller holds the lock.
    void DropIndex();

    std::atomic<const CBuiltinIndex*> m_pIndex{nullptr};  // the latest of m_indexes, or null
    // Every index built, kept as long as the catalogue: a lookup that read
    // the pointer just before a change may still be reading its index.
    std::vector<std::unique_ptr<const CBuiltinIndex>> m_indexes;
};

inline BUILTIN_LOOKUP CBuiltinCatalogue::LookUpName(std::string_view strWord, std::int32_t nNameSets) const
{
    if (const CBuiltinIndex* pIndex = m_pIndex.load(std::memory_order_acquire))
        return pIndex->LookUpName(strWord, nNameSets);
    return ScanName(strWord, nNameSets);
}

extern CBuiltinCatalogue g_catalogue;

// Builds the entries from the constant table (once, at start).
void FillCatalogue();
// Deletes every entry (at stop).
void EmptyCatalogue();

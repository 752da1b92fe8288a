// The process-wide catalogue of builtins: filled once from a constant table,
// read-only afterwards, shared by every engine under its own lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "builtins/BuiltinEntry.h"
#include "variables/LockedPtrArray.h"

class CBuiltinCatalogue : public CLockedPtrArray<CBuiltinEntry> {
public:
    // The first entry in table order with the id (or the word, ASCII case
    // folded) whose name sets share a bit with nNameSets. Null when no entry
    // has the key; throws CFormulaError(FERR_NOT_AVAILABLE) when entries have
    // it but none in the requested sets. Entries stay valid until
    // EmptyCatalogue.
    const CBuiltinEntry* FindById(std::int32_t nId, std::int32_t nNameSets) const;
    const CBuiltinEntry* FindByName(std::string_view strWord, std::int32_t nNameSets) const;
};

extern CBuiltinCatalogue g_catalogue;

// Builds the entries from the constant table (once, at start).
void FillCatalogue();
// Deletes every entry (at stop).
void EmptyCatalogue();

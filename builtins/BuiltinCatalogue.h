// The process-wide catalogue of builtins: filled once from a constant table,
// read-only afterwards, shared by every engine under its own lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "builtins/BuiltinEntry.h"
#include "variables/LockedPtrArray.h"

// How a lookup came out: found in the requested name sets, found only in
// others (m_nOtherSets says which), or not found at all.
enum ELookupOutcome : std::int32_t {
    LOOKUP_FOUND = 0,
    LOOKUP_OTHER_SETS = 1,
    LOOKUP_NOT_FOUND = 2,
};

struct BUILTIN_LOOKUP {
    ELookupOutcome nOutcome = LOOKUP_NOT_FOUND;
    const CBuiltinEntry* pEntry = nullptr;  // the entry found; null unless LOOKUP_FOUND
    std::int32_t nOtherSets = 0;            // for LOOKUP_OTHER_SETS: the sets of the entries that have the key
};

class CBuiltinCatalogue : public CLockedPtrArray<CBuiltinEntry> {
public:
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
};

extern CBuiltinCatalogue g_catalogue;

// Builds the entries from the constant table (once, at start).
void FillCatalogue();
// Deletes every entry (at stop).
void EmptyCatalogue();

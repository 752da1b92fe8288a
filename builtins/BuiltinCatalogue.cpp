// The catalogue: one process-wide array of entries built from BUILTIN_TABLE.
//
// Both lookups return the first entry in table order whose key matches and
// whose name sets share a bit with the caller's mask. Once the catalogue is
// filled they read its index (CBuiltinIndex), which gives the same answers
// without a scan and without the lock: the entries no longer change, and
// the index is published only after it is complete. A catalogue that is not
// indexed (being filled, emptied, or made by hand) is scanned under its lock. A key that matches only outside the mask is not
// "unknown" but "not available here": the scan remembers the sets that have
// it and, when no in-set entry turns up anywhere in the table, says so in its
// result (FindById and FindByName raise FERR_NOT_AVAILABLE for it). That is how a word of the other user name set is
// told apart from a plain variable name, and how one word ("=") serves as the
// assignment in the user sets and as a comparison in the condition set.
#include "builtins/BuiltinCatalogue.h"

#include <new>

#include "builtins/BuiltinTable.h"
#include "values/FormulaError.h"

// The catalogue and its lock are constructed before every static object
// without a priority, in any link order, and destroyed after them: a program's
// own static objects may make and use engines (the public library fills the
// catalogue on first use) while they are constructed and destroyed.
__attribute__((init_priority(101))) CBuiltinCatalogue g_catalogue;

namespace {

// Serialises filling and emptying, so that two fills never both see an empty
// catalogue and add the rows twice.
__attribute__((init_priority(101))) CCriticalSection s_fillLock;

// The first of the nCount entries for which bMatch holds and whose sets
// share a bit with nNameSets, or the sets of the out-of-set entries that
// match. Null elements are holes and are skipped.
template <class Entries, class Match>
BUILTIN_LOOKUP FindFirst(const Entries& entries, std::uint32_t nCount, std::int32_t nNameSets, Match bMatch)
{
    BUILTIN_LOOKUP lookup;
    auto it = entries.begin();
    for (std::uint32_t i = 0; i < nCount; ++i, ++it) {
        const CBuiltinEntry* pEntry = *it;
        if (pEntry == nullptr || !bMatch(*pEntry))
            continue;
        if ((pEntry->m_nNameSets & nNameSets) != 0)
            return BUILTIN_LOOKUP{LOOKUP_FOUND, 0, pEntry};
        lookup.nOutcome = LOOKUP_OTHER_SETS;
        lookup.nOtherSets |= pEntry->m_nNameSets;
    }
    return lookup;
}

const CBuiltinEntry* EntryOrThrow(const BUILTIN_LOOKUP& lookup)
{
    if (lookup.nOutcome == LOOKUP_OTHER_SETS)
        throw CFormulaError(FERR_NOT_AVAILABLE);
    return lookup.pEntry;
}

// A new entry for the row, or null when memory is exhausted: the catalogue
// then keeps a hole, which lookups skip.
std::unique_ptr<CBuiltinEntry> MakeEntry(const BUILTIN_ROW& row)
{
    try {
        return std::make_unique<CBuiltinEntry>(row.nId, CString(row.szName), row.nOperands, row.nPrecedence,
                                               row.bInvertible, CString(row.szInverse), row.nNameSets,
                                               row.nSyntaxClass);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void CBuiltinCatalogue::DropIndex()
{
    m_pIndex.store(nullptr, std::memory_order_release);
}

void CBuiltinCatalogue::Add(std::unique_ptr<CBuiltinEntry> pEntry)
{
    CLockGuard guard(m_lock);
    DropIndex();
    CLockedPtrArray::Add(std::move(pEntry));
}

std::unique_ptr<CBuiltinEntry> CBuiltinCatalogue::DetachFirst()
{
    CLockGuard guard(m_lock);
    DropIndex();
    return CLockedPtrArray::DetachFirst();
}

void CBuiltinCatalogue::RemoveAll()
{
    CLockGuard guard(m_lock);
    DropIndex();
    CLockedPtrArray::RemoveAll();
}

void CBuiltinCatalogue::BuildIndex()
{
    CLockGuard guard(m_lock);
    const std::vector<const CBuiltinEntry*> entries(m_array.begin(), m_array.begin() + m_nCount);
    m_indexes.push_back(std::make_unique<const CBuiltinIndex>(entries));
    m_pIndex.store(m_indexes.back().get(), std::memory_order_release);
}

BUILTIN_LOOKUP CBuiltinCatalogue::LookUpId(std::int32_t nId, std::int32_t nNameSets) const
{
    if (const CBuiltinIndex* pIndex = m_pIndex.load(std::memory_order_acquire))
        return pIndex->LookUpId(nId, nNameSets);
    CLockGuard guard(m_lock);
    return FindFirst(m_array, m_nCount, nNameSets,
                     [nId](const CBuiltinEntry& entry) { return entry.m_nId == nId; });
}

BUILTIN_LOOKUP CBuiltinCatalogue::ScanName(std::string_view strWord, std::int32_t nNameSets) const
{
    CLockGuard guard(m_lock);
    return FindFirst(m_array, m_nCount, nNameSets,
                     [strWord](const CBuiltinEntry& entry) {
                         return entry.m_strName.size() == strWord.size() && SameText(entry.m_strName, strWord);
                     });
}

const CBuiltinEntry* CBuiltinCatalogue::FindById(std::int32_t nId, std::int32_t nNameSets) const
{
    return EntryOrThrow(LookUpId(nId, nNameSets));
}

const CBuiltinEntry* CBuiltinCatalogue::FindByName(std::string_view strWord, std::int32_t nNameSets) const
{
    return EntryOrThrow(LookUpName(strWord, nNameSets));
}

// Adds one entry per row in table order; does nothing when the catalogue
// already holds entries, so a repeated start does not duplicate the rows.
void FillCatalogue()
{
    CLockGuard guard(s_fillLock);
    if (g_catalogue.GetCount() != 0)
        return;
    for (const BUILTIN_ROW& row : BUILTIN_TABLE)
        g_catalogue.Add(MakeEntry(row));
    // An index that cannot be built leaves the catalogue to be scanned.
    try {
        g_catalogue.BuildIndex();
    } catch (const std::bad_alloc&) {
    }
}

void EmptyCatalogue()
{
    CLockGuard guard(s_fillLock);
    g_catalogue.RemoveAll();
}

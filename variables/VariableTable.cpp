// The index answers Find as a scan of the array would: the first entry in
// insertion order whose name matches without regard to ASCII case. It maps
// each folded name to that first entry only; later entries with an equal name
// (which the engine's producers avoid, but the container allows) are counted
// as shadowed and take over the index slot when the entry ahead of them is
// detached. Every operation keeps the array, the index and that count in step
// under the table's lock.
#include "variables/VariableTable.h"

#include <cstdint>

// FNV-1a over the folded bytes, so names that differ only in ASCII case share
// a hash; no folded copy of the name is made.
std::size_t CVariableTable::CFoldedHash::operator()(std::string_view s) const noexcept
{
    std::uint64_t nHash = 14695981039346656037ull;
    for (const char c : s) {
        nHash ^= static_cast<unsigned char>(FoldAscii(c));
        nHash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(nHash);
}

bool CVariableTable::CFoldedEqual::operator()(std::string_view a, std::string_view b) const noexcept
{
    return SameText(a, b);
}

CVariableEntry* CVariableTable::Find(std::string_view strName) const
{
    CLockGuard guard(m_lock);
    const auto it = m_index.find(strName);
    return it == m_index.end() ? nullptr : it->second;
}

void CVariableTable::Add(std::unique_ptr<CVariableEntry> pEntry)
{
    CLockGuard guard(m_lock);
    CVariableEntry* const pRaw = pEntry.get();
    if (pRaw == nullptr) {
        CLockedPtrArray::Add(std::move(pEntry));
        return;
    }
    const auto [it, bInserted] = m_index.try_emplace(std::string_view(pRaw->m_strName), pRaw);
    if (!bInserted)
        ++m_nShadowed;
    try {
        CLockedPtrArray::Add(std::move(pEntry));
    } catch (...) {
        if (bInserted)
            m_index.erase(it);
        else
            --m_nShadowed;
        throw;
    }
}

// The first entry, now owned by the caller; null when the table is empty. If
// a shadowed entry of the same name remains, the index moves on to the first
// of them, so Find keeps answering as the scan would.
std::unique_ptr<CVariableEntry> CVariableTable::DetachFirst()
{
    CLockGuard guard(m_lock);
    std::unique_ptr<CVariableEntry> pFirst = CLockedPtrArray::DetachFirst();
    if (!pFirst)
        return pFirst;
    const auto it = m_index.find(pFirst->m_strName);
    if (it == m_index.end())
        return pFirst;
    if (it->second != pFirst.get()) {
        --m_nShadowed;
        return pFirst;
    }
    if (m_nShadowed > 0) {
        for (CVariableEntry* pNext : m_array) {
            if (pNext != nullptr && SameText(pNext->m_strName, pFirst->m_strName)) {
                // Re-key the node in place: the old key views the detached
                // entry's name, and re-inserting a node allocates nothing.
                auto node = m_index.extract(it);
                node.key() = pNext->m_strName;
                node.mapped() = pNext;
                m_index.insert(std::move(node));
                --m_nShadowed;
                return pFirst;
            }
        }
    }
    m_index.erase(it);
    return pFirst;
}

void CVariableTable::RemoveAll()
{
    CLockGuard guard(m_lock);
    m_index.clear();
    m_nShadowed = 0;
    CLockedPtrArray::RemoveAll();
}

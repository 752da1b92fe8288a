// The index answers Find as a scan of the array would: the first entry in
// insertion order whose name matches without regard to ASCII case. It maps
// each folded name to that first entry only; later entries with an equal name
// (which the engine's producers avoid, but the container allows) are counted
// as shadowed and take over the index slot when the entry ahead of them is
// detached. Every operation keeps the array, the index and that count in step
// under the table's lock.
#include "variables/VariableTable.h"

#include <cstring>

namespace {

constexpr std::uint64_t HASH_BYTES_01 = 0x0101010101010101ull;
constexpr std::uint64_t HASH_BYTES_80 = 0x8080808080808080ull;
constexpr std::size_t INDEX_MIN_SLOTS = 16;

// The eight bytes of w with A-Z folded to a-z, all at once: a byte below 0x80
// that is at least 'A' and at most 'Z' gains the 0x20 bit.
constexpr std::uint64_t FoldWord(std::uint64_t w)
{
    const std::uint64_t nLow = w & ~HASH_BYTES_80;
    const std::uint64_t nFromA = nLow + (0x80 - 'A') * HASH_BYTES_01;      // top bit: byte >= 'A'
    const std::uint64_t nPastZ = nLow + (0x80 - 'Z' - 1) * HASH_BYTES_01;  // top bit: byte > 'Z'
    const std::uint64_t nUpper = (nFromA & ~nPastZ) & ~w & HASH_BYTES_80;
    return w | (nUpper >> 2);
}

// Odd constants with well spread bits, from the golden ratio and splitmix64.
constexpr std::uint64_t HASH_SEED = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t HASH_MULTIPLIER = 0xbf58476d1ce4e5b9ull;

// The slots for nEntries: a power of two that keeps the index at most three
// quarters full.
std::size_t SlotsFor(std::size_t nEntries)
{
    std::size_t nSlots = INDEX_MIN_SLOTS;
    while (nSlots - nSlots / 4 < nEntries)
        nSlots *= 2;
    return nSlots;
}

}  // namespace

// Eight folded bytes at a time, each word multiplied into the running hash;
// the length starts it. The last one to eight bytes are read as two
// overlapping four-byte words, or three single bytes, so that a short name
// (most are) costs a load or two and one multiply; folding works byte by
// byte, so reading a byte twice keeps names that differ only in case alike.
// The high half is folded down because the index reads the low bits.
inline std::uint64_t CVariableTable::FoldedHash(std::string_view strName) noexcept
{
    const char* p = strName.data();
    std::size_t n = strName.size();
    std::uint64_t nHash = HASH_SEED ^ n;
    for (; n > 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        nHash = (nHash ^ FoldWord(w)) * HASH_MULTIPLIER;
        nHash ^= nHash >> 29;
    }
    std::uint64_t w = 0;
    if (n >= 4) {
        std::uint32_t nFirst;
        std::uint32_t nLast;
        std::memcpy(&nFirst, p, 4);
        std::memcpy(&nLast, p + n - 4, 4);
        w = nFirst | (static_cast<std::uint64_t>(nLast) << 32);
    } else if (n > 0) {
        const auto Byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
        w = Byte(0) | (Byte(n / 2) << 8) | (Byte(n - 1) << 16);
    }
    nHash = (nHash ^ FoldWord(w)) * HASH_MULTIPLIER;
    return nHash ^ (nHash >> 32);
}

inline std::size_t CVariableTable::Probe(std::string_view strName, std::uint64_t nHash) const
{
    const std::size_t nMask = m_nSlots - 1;
    for (std::size_t i = static_cast<std::size_t>(nHash) & nMask;; i = (i + 1) & nMask) {
        const INDEX_SLOT& slot = m_slots[i];
        if (!slot.pEntry || (slot.nHash == nHash && SameText(slot.pEntry->m_strName, strName)))
            return i;
    }
}

void CVariableTable::Rehash(std::size_t nSlots)
{
    auto slots = std::make_unique<INDEX_SLOT[]>(nSlots);  // zeroed: every slot free
    const std::size_t nMask = nSlots - 1;
    for (std::size_t n = 0; n < m_nSlots; ++n) {
        if (!m_slots[n].pEntry)
            continue;
        std::size_t i = static_cast<std::size_t>(m_slots[n].nHash) & nMask;
        while (slots[i].pEntry)
            i = (i + 1) & nMask;
        slots[i] = m_slots[n];
    }
    m_slots = std::move(slots);
    m_nSlots = nSlots;
}

void CVariableTable::EraseSlot(std::size_t nSlot)
{
    const std::size_t nMask = m_nSlots - 1;
    std::size_t nHole = nSlot;
    for (std::size_t j = (nHole + 1) & nMask; m_slots[j].pEntry; j = (j + 1) & nMask) {
        // The entry at j may fill the hole when the hole lies on its probe
        // path, from its home slot to j.
        const std::size_t nHome = static_cast<std::size_t>(m_slots[j].nHash) & nMask;
        if (((j - nHome) & nMask) >= ((j - nHole) & nMask)) {
            m_slots[nHole] = m_slots[j];
            nHole = j;
        }
    }
    m_slots[nHole] = INDEX_SLOT{0, nullptr};
    --m_nIndexed;
}

void CVariableTable::Reserve(std::size_t nMore)
{
    CLockGuard guard(m_lock);
    const std::size_t nSlots = SlotsFor(m_nIndexed + nMore);
    if (nSlots > m_nSlots)
        Rehash(nSlots);
}

CVariableEntry* CVariableTable::Find(std::string_view strName) const
{
    CLockGuard guard(m_lock);
    if (m_nIndexed == 0)
        return nullptr;
    return m_slots[Probe(strName, FoldedHash(strName))].pEntry;
}

void CVariableTable::Add(std::unique_ptr<CVariableEntry> pEntry)
{
    CLockGuard guard(m_lock);
    CVariableEntry* const pRaw = pEntry.get();
    if (pRaw == nullptr) {
        CLockedPtrArray::Add(std::move(pEntry));
        return;
    }
    // Room first, so that nothing below but the array's append can fail.
    if (SlotsFor(m_nIndexed + 1) > m_nSlots)
        Rehash(SlotsFor(m_nIndexed + 1));
    const std::uint64_t nHash = FoldedHash(pRaw->m_strName);
    const std::size_t nSlot = Probe(pRaw->m_strName, nHash);
    const bool bInserted = !m_slots[nSlot].pEntry;
    if (bInserted) {
        m_slots[nSlot] = INDEX_SLOT{nHash, pRaw};
        ++m_nIndexed;
    } else {
        ++m_nShadowed;
    }
    try {
        CLockedPtrArray::Add(std::move(pEntry));
    } catch (...) {
        if (bInserted)
            EraseSlot(nSlot);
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
    if (!pFirst || m_nIndexed == 0)
        return pFirst;
    const std::size_t nSlot = Probe(pFirst->m_strName, FoldedHash(pFirst->m_strName));
    if (!m_slots[nSlot].pEntry)
        return pFirst;
    if (m_slots[nSlot].pEntry != pFirst.get()) {
        --m_nShadowed;
        return pFirst;
    }
    if (m_nShadowed > 0) {
        for (CVariableEntry* pNext : m_array) {
            if (pNext != nullptr && SameText(pNext->m_strName, pFirst->m_strName)) {
                // The same folded name, so the same hash and slot.
                m_slots[nSlot].pEntry = pNext;
                --m_nShadowed;
                return pFirst;
            }
        }
    }
    EraseSlot(nSlot);
    return pFirst;
}

void CVariableTable::RemoveAll()
{
    CLockGuard guard(m_lock);
    m_slots.reset();
    m_nSlots = 0;
    m_nIndexed = 0;
    m_nShadowed = 0;
    CLockedPtrArray::RemoveAll();
}

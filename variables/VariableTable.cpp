// The index answers Find as a scan of the array would: the first entry in
// insertion order whose name matches without regard to ASCII case. It maps
// each folded name to that first entry only; later entries with an equal name
// (which the engine's producers avoid, but the container allows) are counted
// as shadowed and take over the index slot when the entry ahead of them is
// detached. A block's cells are never indexed: a name that a live cell of a
// block holds is never in the index (an entry added under it later is
// shadowed), and a block is made only of names that nothing holds. Every
// operation keeps the array, the index, the blocks and the counts in step
// under the table's lock.
#include "variables/VariableTable.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace {

constexpr std::size_t INDEX_MIN_SLOTS = 16;

// An odd constant with well spread bits, from the golden ratio; the
// multiplier (KEY_MULTIPLIER) is splitmix64's.
constexpr std::uint64_t KEY_SEED = 0x9e3779b97f4a7c15ull;

// The slots for nEntries: a power of two that keeps the index at most three
// quarters full.
std::size_t SlotsFor(std::size_t nEntries)
{
    std::size_t nSlots = INDEX_MIN_SLOTS;
    while (nSlots - nSlots / 4 < nEntries)
        nSlots *= 2;
    return nSlots;
}

// Orders the folded prefix of a block before or after the text strPrefix
// folded: negative, zero or positive.
int CompareFolded(std::string_view strFolded, std::string_view strPrefix)
{
    const std::size_t n = std::min(strFolded.size(), strPrefix.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(strFolded[i]);
        const unsigned char b = static_cast<unsigned char>(FoldAscii(strPrefix[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return strFolded.size() < strPrefix.size() ? -1 : strFolded.size() > strPrefix.size() ? 1 : 0;
}

// Whether block a comes before the place of (strPrefix, nRow) in the lookup.
bool BlockBefore(const CCellBlock* pBlock, std::string_view strPrefix, std::int64_t nRow)
{
    const int nOrder = CompareFolded(pBlock->GetFoldedPrefix(), strPrefix);
    return nOrder < 0 || (nOrder == 0 && pBlock->GetLiveFirstRow() <= nRow);
}

}  // namespace

// A long (or empty) name: eight folded bytes at a time, each word multiplied
// into the running hash; the length starts it. The last one to eight bytes
// are packed as a short name's are, so that nothing beyond the name is read.
std::uint64_t CVariableTable::FoldedKey(std::string_view strName) noexcept
{
    const char* p = strName.data();
    std::size_t n = strName.size();
    if (n - 1 < KEY_SHORT_NAME)
        return ShortKey(p, n);
    std::uint64_t nHash = KEY_SEED ^ n;
    for (; n > 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        nHash = (nHash ^ FoldAsciiWord(w)) * KEY_MULTIPLIER;
        nHash ^= nHash >> 29;
    }
    const std::uint64_t w = n > 0 ? PackedBytes(p, n) : 0;
    nHash = (nHash ^ FoldAsciiWord(w)) * KEY_MULTIPLIER;
    return (nHash ^ (nHash >> 32)) | KEY_HASHED;
}

inline std::size_t CVariableTable::Probe(std::string_view strName, std::uint64_t nKey) const
{
    FORMULA_ASSERT(m_nSlots != 0 && m_lock.IsHeldByCaller());
    const std::size_t nMask = m_nSlots - 1;
    for (std::size_t i = Home(nKey) & nMask;; i = (i + 1) & nMask) {
        const INDEX_SLOT& slot = m_slots[i];
        if (!slot.pEntry ||
            (slot.nKey == nKey && (nKey < KEY_HASHED || SameText(slot.pEntry->GetName(), strName))))
            return i;
    }
}

void CVariableTable::Rehash(std::size_t nSlots)
{
    FORMULA_ASSERT(std::has_single_bit(nSlots) && nSlots - nSlots / 4 >= m_nIndexed && m_lock.IsHeldByCaller());
    auto slots = std::make_unique<INDEX_SLOT[]>(nSlots);  // zeroed: every slot free
    const std::size_t nMask = nSlots - 1;
    for (std::size_t n = 0; n < m_nSlots; ++n) {
        if (!m_slots[n].pEntry)
            continue;
        std::size_t i = Home(m_slots[n].nKey) & nMask;
        while (slots[i].pEntry)
            i = (i + 1) & nMask;
        slots[i] = m_slots[n];
    }
    m_slots = std::move(slots);
    m_nSlots = nSlots;
}

void CVariableTable::EraseSlot(std::size_t nSlot)
{
    FORMULA_ASSERT(nSlot < m_nSlots && m_slots[nSlot].pEntry != nullptr && m_lock.IsHeldByCaller());
    const std::size_t nMask = m_nSlots - 1;
    std::size_t nHole = nSlot;
    for (std::size_t j = (nHole + 1) & nMask; m_slots[j].pEntry; j = (j + 1) & nMask) {
        // The entry at j may fill the hole when the hole lies on its probe
        // path, from its home slot to j.
        const std::size_t nHome = Home(m_slots[j].nKey) & nMask;
        if (((j - nHome) & nMask) >= ((j - nHole) & nMask)) {
            m_slots[nHole] = m_slots[j];
            nHole = j;
        }
    }
    m_slots[nHole] = INDEX_SLOT{0, nullptr};
    --m_nIndexed;
}

bool CVariableTable::SplitCellName(std::string_view strName, std::string_view& strPrefix, std::int64_t& nRow) noexcept
{
    std::size_t nStart = strName.size();
    while (nStart > 1 && strName[nStart - 1] >= '0' && strName[nStart - 1] <= '9')
        --nStart;
    const std::size_t nDigits = strName.size() - nStart;
    if (nDigits == 0 || nDigits > 10 || strName[nStart] == '0' || strName[nStart] < '0' || strName[nStart] > '9')
        return false;
    std::int64_t nNumber = 0;
    for (std::size_t i = nStart; i < strName.size(); ++i)
        nNumber = nNumber * 10 + (strName[i] - '0');
    if (nNumber > 0x7fffffff)
        return false;
    strPrefix = strName.substr(0, nStart);
    nRow = nNumber;
    return true;
}

bool CVariableTable::IsCellName(std::string_view strName) noexcept
{
    std::string_view strPrefix;
    std::int64_t nRow = 0;
    return SplitCellName(strName, strPrefix, nRow);
}

void CVariableTable::MakeRoom(std::size_t nEntries)
{
    const std::size_t nSlots = SlotsFor(nEntries);
    if (nSlots > m_nSlots)
        Rehash(nSlots);
}

CVariableEntry* CVariableTable::FindIndexed(std::string_view strName) const
{
    FORMULA_ASSERT(m_lock.IsHeldByCaller());
    if (m_nIndexed == 0)
        return nullptr;
    return m_slots[Probe(strName, FoldedKey(strName))].pEntry;
}

CCellBlock* CVariableTable::LookUpBlock(std::string_view strPrefix, std::int64_t nRow) const
{
    FORMULA_ASSERT(m_lock.IsHeldByCaller());
    // The last block at or before (prefix, row) is the only one that can hold it.
    const auto it = std::partition_point(m_lookup.begin(), m_lookup.end(), [&](const CCellBlock* pBlock) {
        return BlockBefore(pBlock, strPrefix, nRow);
    });
    if (it == m_lookup.begin() || CompareFolded((*(it - 1))->GetFoldedPrefix(), strPrefix) != 0)
        return nullptr;
    return *(it - 1);
}

CVariableEntry* CVariableTable::FindBlockCell(std::string_view strPrefix, std::int64_t nRow) const
{
    CCellBlock* const pBlock = LookUpBlock(strPrefix, nRow);
    return pBlock != nullptr ? pBlock->FindRow(nRow) : nullptr;
}

// A name is in a block or in the index, never in both; a name that could not
// be a cell is never in a block, and one that could is in the index only
// while the index holds such names.
CVariableEntry* CVariableTable::FindOther(std::string_view strName) const
{
    CLockGuard guard(m_lock);
    std::string_view strPrefix;
    std::int64_t nRow = 0;
    if (!SplitCellName(strName, strPrefix, nRow))
        return FindIndexed(strName);
    if (!m_lookup.empty()) {
        if (CVariableEntry* pEntry = FindBlockCell(strPrefix, nRow))
            return pEntry;
    }
    return m_nCellNamed > 0 ? FindIndexed(strName) : nullptr;
}

void CVariableTable::Add(std::unique_ptr<CVariableEntry> pEntry)
{
    CLockGuard guard(m_lock);
    CVariableEntry* const pRaw = pEntry.get();
    if (pRaw == nullptr) {
        CLockedPtrArray::Add(std::move(pEntry));
        return;
    }
    // Room first, so that nothing below but the array's append can fail; a
    // shadowed entry may enter the index later, when the one ahead of it goes.
    MakeRoom(m_nIndexed + m_nShadowed + 1);
    const std::string_view strName = pRaw->GetName();
    std::string_view strPrefix;
    std::int64_t nRow = 0;
    const bool bCellNamed = SplitCellName(strName, strPrefix, nRow);
    const std::uint64_t nKey = FoldedKey(strName);
    const std::size_t nSlot = Probe(strName, nKey);
    const bool bInserted = !m_slots[nSlot].pEntry && !(bCellNamed && !m_lookup.empty() && FindBlockCell(strPrefix, nRow));
    if (bInserted) {
        m_slots[nSlot] = INDEX_SLOT{nKey, pRaw};
        ++m_nIndexed;
        m_nCellNamed += bCellNamed ? 1 : 0;
    } else {
        ++m_nShadowed;
    }
    try {
        CLockedPtrArray::Add(std::move(pEntry));
    } catch (...) {
        if (bInserted) {
            EraseSlot(nSlot);
            m_nCellNamed -= bCellNamed ? 1 : 0;
        } else {
            --m_nShadowed;
        }
        throw;
    }
}

void CVariableTable::PromoteShadowed(std::string_view strName)
{
    FORMULA_ASSERT(m_nShadowed > 0 && m_lock.IsHeldByCaller());
    for (CVariableEntry* pNext : m_array) {
        if (pNext == nullptr || !SameText(pNext->GetName(), strName))
            continue;
        const std::uint64_t nKey = FoldedKey(strName);
        const std::size_t nSlot = Probe(strName, nKey);
        if (m_slots[nSlot].pEntry) {
            // The same folded name, so the same key and slot.
            m_slots[nSlot].pEntry = pNext;
        } else {
            // It was shadowed by a block's cell: Add left it room.
            m_slots[nSlot] = INDEX_SLOT{nKey, pNext};
            ++m_nIndexed;
            m_nCellNamed += IsCellName(strName) ? 1 : 0;
        }
        --m_nShadowed;
        return;
    }
}

std::unique_ptr<CVariableEntry> CVariableTable::DetachBlockCell(CVariableEntry* pCell)
{
    FORMULA_ASSERT(m_lock.IsHeldByCaller() && m_nFrontBlock < m_blocks.size() &&
                   pCell == m_blocks[m_nFrontBlock]->GetEntry(m_blocks[m_nFrontBlock]->GetDetached()));
    // The copy first: if it fails, nothing has changed.
    auto pCopy = std::make_unique<CVariableEntry>(pCell->GetName());
    if (FAILED(pCopy->m_value.CopyFrom(pCell->m_value.GetVariant())))
        throw std::bad_alloc();
    pCopy->m_bHasValue = pCell->m_bHasValue;
    m_array.pop_front();
    --m_nCount;
    CCellBlock* const pBlock = m_blocks[m_nFrontBlock].get();
    pBlock->NoteDetached();
    if (pBlock->GetDetached() == pBlock->GetCount()) {
        m_lookup.erase(std::find(m_lookup.begin(), m_lookup.end(), pBlock));
        ++m_nFrontBlock;
    }
    if (m_nShadowed > 0)
        PromoteShadowed(pCell->GetName());
    return pCopy;
}

// If a shadowed entry of the same name remains, the index moves on to the
// first of them, so Find keeps answering as the scan would.
std::unique_ptr<CVariableEntry> CVariableTable::DetachFirst()
{
    CLockGuard guard(m_lock);
    if (m_nCount > 0 && m_array.front() != nullptr && m_array.front()->IsBlockCell())
        return DetachBlockCell(m_array.front());
    std::unique_ptr<CVariableEntry> pFirst = CLockedPtrArray::DetachFirst();
    if (!pFirst || m_nIndexed == 0)
        return pFirst;
    const std::string_view strName = pFirst->GetName();
    const std::size_t nSlot = Probe(strName, FoldedKey(strName));
    if (!m_slots[nSlot].pEntry)
        return pFirst;
    if (m_slots[nSlot].pEntry != pFirst.get()) {
        --m_nShadowed;
        return pFirst;
    }
    const std::size_t nShadowedBefore = m_nShadowed;
    if (nShadowedBefore > 0)
        PromoteShadowed(strName);
    if (m_nShadowed == nShadowedBefore) {
        EraseSlot(nSlot);
        m_nCellNamed -= IsCellName(strName) ? 1 : 0;
    }
    return pFirst;
}

void CVariableTable::RemoveAll()
{
    CLockGuard guard(m_lock);
    m_slots.reset();
    m_nSlots = 0;
    m_nIndexed = 0;
    m_nShadowed = 0;
    m_nCellNamed = 0;
    for (CVariableEntry*& pEntry : m_array) {
        if (pEntry != nullptr && !pEntry->IsBlockCell())
            delete pEntry;
        pEntry = nullptr;
    }
    m_array.clear();
    m_array.shrink_to_fit();
    m_nCount = 0;
    m_lookup.clear();
    m_lookup.shrink_to_fit();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_nFrontBlock = 0;
}

void CVariableTable::AddBlock(std::string_view strPrefix, std::int32_t nFirst, std::uint32_t nCells,
                              std::vector<CVariableEntry*>& cells)
{
    FORMULA_ASSERT(nCells > 0 && cells.capacity() - cells.size() >= nCells && m_lock.IsHeldByCaller());
    m_blocks.reserve(m_blocks.size() + 1);
    m_lookup.reserve(m_lookup.size() + 1);
    auto pBlock = std::make_unique<CCellBlock>(strPrefix, nFirst, nCells);
    CCellBlock* const pRaw = pBlock.get();
    // The caller's cells have room for these (FindOrAddCells reserved it),
    // and the array takes them from there in one insertion, which leaves the
    // array as it was if it fails.
    const std::size_t nCellsBefore = cells.size();
    for (std::uint32_t i = 0; i < nCells; ++i)
        cells.push_back(pRaw->GetEntry(i));
    try {
        m_array.insert(m_array.end(), cells.begin() + static_cast<std::ptrdiff_t>(nCellsBefore), cells.end());
    } catch (...) {
        cells.resize(nCellsBefore);
        throw;
    }
    m_nCount += nCells;
    m_blocks.push_back(std::move(pBlock));
    const auto it = std::partition_point(m_lookup.begin(), m_lookup.end(), [&](const CCellBlock* pOther) {
        return BlockBefore(pOther, strPrefix, nFirst);
    });
    m_lookup.insert(it, pRaw);
}

// Row by row: the entry Find would answer, else the start of a run of new
// cells that ends at the next row some entry holds. A table without cell
// names in its index and without blocks of this prefix makes the whole range
// one block without a lookup.
void CVariableTable::FindOrAddCells(std::string_view strPrefix, std::int32_t nFirst, std::int32_t nLast,
                                    std::vector<CVariableEntry*>& cells)
{
    FORMULA_ASSERT(0 < nFirst && nFirst <= nLast);
    FORMULA_ASSERT(strPrefix.empty() || strPrefix.back() < '0' || strPrefix.back() > '9');
    CLockGuard guard(m_lock);
    cells.reserve(cells.size() + static_cast<std::size_t>(nLast - nFirst) + 1);
    CString strCell(strPrefix);
    CCellBlock* pLastBlock = nullptr;  // the block of the last cell found in one
    const auto existing = [&](std::int64_t nRow) -> CVariableEntry* {
        if (m_nCellNamed > 0) {
            char digits[16];
            const auto result = std::to_chars(digits, digits + sizeof digits, nRow);
            strCell.resize(strPrefix.size());
            strCell.append(digits, result.ptr);
            if (CVariableEntry* pEntry = FindIndexed(strCell))
                return pEntry;
        }
        if (m_lookup.empty())
            return nullptr;
        if (pLastBlock != nullptr) {
            if (CVariableEntry* pEntry = pLastBlock->FindRow(nRow))
                return pEntry;
        }
        CCellBlock* const pBlock = LookUpBlock(strPrefix, nRow);
        CVariableEntry* const pEntry = pBlock != nullptr ? pBlock->FindRow(nRow) : nullptr;
        if (pEntry != nullptr)
            pLastBlock = pBlock;
        return pEntry;
    };
    if (m_nCellNamed == 0 && m_lookup.empty()) {
        AddBlock(strPrefix, nFirst, static_cast<std::uint32_t>(nLast - nFirst) + 1, cells);
        return;
    }
    std::int64_t nRow = nFirst;
    CVariableEntry* pNext = existing(nRow);
    while (nRow <= nLast) {
        if (pNext != nullptr) {
            cells.push_back(pNext);
            ++nRow;
            pNext = nRow <= nLast ? existing(nRow) : nullptr;
            continue;
        }
        std::int64_t nEnd = nRow + 1;
        while (nEnd <= nLast && (pNext = existing(nEnd)) == nullptr)
            ++nEnd;
        AddBlock(strPrefix, static_cast<std::int32_t>(nRow), static_cast<std::uint32_t>(nEnd - nRow), cells);
        nRow = nEnd;
    }
}

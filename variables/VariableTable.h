// The variables of one engine, found by name without regard to ASCII case.
//
// Beside the array the table keeps a hash index from the folded name to the
// entry, so that AssignVariable finds its entry in a probe or two. The index
// is a flat open-addressed table (linear probing, at most three quarters full)
// of the entry and its name's key: no node per entry to allocate or free. The
// key of a name of up to seven bytes is the name itself, folded, with its
// length, so that such a name (nearly every name a formula holds) is found
// without reading the entry; a longer name's key is a hash, which tells most
// mismatches without reading the entry.
//
// The cells a range names anew (A1 to A1000000) are not indexed one by one:
// FindOrAddCells makes each run of them at once as a block (CCellBlock), whose
// entries lie side by side in row order, and a name that ends in a row number
// is found in its block by its prefix and row. Such a name costs 40 bytes of
// entry, its text and the array's pointer, and no hash.
//
// Neither changes what Find answers: the first entry in insertion order whose
// name matches. Entries must only be added, detached and removed through this
// class so that the index and the blocks stay in step with the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/Assert.h"
#include "variables/CellBlock.h"
#include "variables/LockedPtrArray.h"
#include "variables/VariableEntry.h"

class CVariableTable : public CLockedPtrArray<CVariableEntry> {
public:
    CVariableTable() = default;
    ~CVariableTable() override { RemoveAll(); }

    // The first entry named strName (ASCII case folded), or null. A short
    // name that ends in no digit (no range could have made it) is looked up
    // here, inline: its key and a probe or two.
    CVariableEntry* Find(std::string_view strName) const
    {
        CLockGuard guard(m_lock);
        const std::size_t nLength = strName.size();
        if (nLength - 1 < KEY_SHORT_NAME && (strName[nLength - 1] < '0' || strName[nLength - 1] > '9')) {
            if (m_nIndexed == 0)
                return nullptr;
            return m_slots[ProbeShort(ShortKey(strName.data(), nLength))].pEntry;
        }
        return FindOther(strName);
    }

    void Add(std::unique_ptr<CVariableEntry> pEntry);
    // The first entry, now owned by the caller; null when the table is empty.
    // A cell of a block comes out as an entry of its own with the same name,
    // flag and value: the block keeps the cell's storage until RemoveAll, so
    // whatever still points at the cell can be pointed at the copy.
    std::unique_ptr<CVariableEntry> DetachFirst();
    void RemoveAll();

    // Appends to cells, in row order, the entry of each name strPrefix+row for
    // the rows nFirst to nLast: the entry Find answers for it, or else a new
    // one, each run of new ones made as a block. strPrefix must not end in a
    // digit and 0 < nFirst <= nLast.
    void FindOrAddCells(std::string_view strPrefix, std::int32_t nFirst, std::int32_t nLast,
                        std::vector<CVariableEntry*>& cells);

    // The name's key in the index, with A-Z folded to a-z: names that differ
    // only in ASCII case have one key. A name of one to KEY_SHORT_NAME bytes
    // has its own key (its folded bytes, its length in the top byte); a
    // longer or empty one a hash with the top bit set.
    static std::uint64_t FoldedKey(std::string_view strName) noexcept;
    // Splits a name that a range could have made into its prefix and row:
    // false unless it ends in a row number without leading zeros that fits
    // 31 bits, after at least one character.
    static bool SplitCellName(std::string_view strName, std::string_view& strPrefix, std::int64_t& nRow) noexcept;
    // Whether SplitCellName accepts the name.
    static bool IsCellName(std::string_view strName) noexcept;

private:
    struct INDEX_SLOT {
        std::uint64_t nKey;
        CVariableEntry* pEntry;  // null: the slot is free
    };

    // The longest name whose key is the name itself.
    static constexpr std::size_t KEY_SHORT_NAME = 7;
    // Keys at or above this one are hashes of longer names.
    static constexpr std::uint64_t KEY_HASHED = 1ull << 63;
    static constexpr std::uint64_t KEY_MULTIPLIER = 0xbf58476d1ce4e5b9ull;

    // The key of the nLength bytes at pName, 0 < nLength <= KEY_SHORT_NAME.
    static std::uint64_t ShortKey(const char* pName, std::size_t nLength) noexcept
    {
        FORMULA_ASSERT(nLength > 0 && nLength <= KEY_SHORT_NAME);
        // One letter, the most frequent name, is folded on its own.
        if (nLength == 1)
            return FoldAscii(static_cast<unsigned char>(pName[0])) | (std::uint64_t{1} << 56);
        return FoldAsciiWord(PackedBytes(pName, nLength)) | (static_cast<std::uint64_t>(nLength) << 56);
    }
    // The slot where the probe for nKey starts, before masking.
    static std::size_t Home(std::uint64_t nKey) noexcept
    {
        const std::uint64_t nMixed = nKey * KEY_MULTIPLIER;
        return static_cast<std::size_t>(nMixed ^ (nMixed >> 32));
    }
    // The slot holding the entry of the short name of key nKey, or the free
    // slot where the search ended. The index must have slots.
    std::size_t ProbeShort(std::uint64_t nKey) const
    {
        FORMULA_ASSERT(m_nSlots != 0 && m_lock.IsHeldByCaller());
        const std::size_t nMask = m_nSlots - 1;
        for (std::size_t i = Home(nKey) & nMask;; i = (i + 1) & nMask) {
            if (!m_slots[i].pEntry || m_slots[i].nKey == nKey)
                return i;
        }
    }
    // Find of a name that is not short or could be a cell's.
    CVariableEntry* FindOther(std::string_view strName) const;
    // The helpers below read or change the array, the index, the blocks and
    // the counts together: the caller holds the table's lock.
    // The slot holding an entry named strName (of key nKey), or the free
    // slot where the search ended. The index must have slots.
    std::size_t Probe(std::string_view strName, std::uint64_t nKey) const;
    // Rebuilds the index with nSlots slots (a power of two), every entry in it.
    void Rehash(std::size_t nSlots);
    // Makes sure the index has room for nEntries.
    void MakeRoom(std::size_t nEntries);
    // Empties slot nSlot, moving later entries of the cluster back so that
    // every probe still reaches its entry.
    void EraseSlot(std::size_t nSlot);
    // The indexed entry named strName, or null.
    CVariableEntry* FindIndexed(std::string_view strName) const;
    // The one block that could hold the live cell of that prefix and row, or null.
    CCellBlock* LookUpBlock(std::string_view strPrefix, std::int64_t nRow) const;
    // The live block cell of that prefix and row, or null.
    CVariableEntry* FindBlockCell(std::string_view strPrefix, std::int64_t nRow) const;
    // The first entry of m_array named strName, which a detached entry
    // shadowed, takes its place in the index.
    void PromoteShadowed(std::string_view strName);
    // Detaches the first entry, a cell of the first block still live.
    std::unique_ptr<CVariableEntry> DetachBlockCell(CVariableEntry* pCell);
    // Makes a block of nCells cells from row nFirst and appends its entries.
    void AddBlock(std::string_view strPrefix, std::int32_t nFirst, std::uint32_t nCells,
                  std::vector<CVariableEntry*>& cells);

    std::unique_ptr<INDEX_SLOT[]> m_slots;
    std::size_t m_nSlots = 0;  // zero or a power of two
    std::size_t m_nIndexed = 0;
    // Entries whose name an earlier entry already holds (in the index or in a
    // block); while there are none, detaching never has to look for a
    // successor.
    std::uint32_t m_nShadowed = 0;
    // Indexed entries whose names SplitCellName accepts: while there are none,
    // a range's cells need no probe of the index.
    std::size_t m_nCellNamed = 0;

    // Every block in the order made, which is the order of their entries in
    // the array; those before m_nFrontBlock are wholly detached.
    std::vector<std::unique_ptr<CCellBlock>> m_blocks;
    std::size_t m_nFrontBlock = 0;
    // The blocks with live cells, by folded prefix and then first live row.
    // The live rows of blocks with one prefix never overlap.
    std::vector<CCellBlock*> m_lookup;
};

/*
 * Builds the two probe tables and the byte table of CBuiltinIndex from a catalogue's entry
 * pointers, and answers lookups by id and by words longer than one byte. The constructor drops
 * null entries and fills m_members twice over: first one run per folded word, placed in m_names
 * and, for one-byte words, in m_byteRuns; then one run per id, placed in m_ids. A lookup probes
 * linearly from HomeSlot until its key or a free slot (nCount 0), then Resolve picks the first
 * member in the wanted sets.
 */
#include "builtins/BuiltinIndex.h"

#include <algorithm>

#include "builtins/BuiltinEntry.h"
#include "platform/AsciiCase.h"

namespace {

// The smallest power of two that keeps nKeys at most half of it.
std::size_t SlotCountFor(std::size_t nKeys)
{
    // At least 8 slots, so even an empty index has a free slot to stop every probe; e.g. 5 keys: 8
    // < 10, so 16 slots.
    std::size_t nSlots = 8;
    while (nSlots < 2 * nKeys)
        nSlots *= 2;
    return nSlots;
}

}  // namespace

// Members are grouped by word, words in the order of their first entry, and
// then again by id; the catalogue is small and built once, so the grouping
// simply looks back over the keys seen.
CBuiltinIndex::CBuiltinIndex(const std::vector<const CBuiltinEntry*>& entries)
{
    std::vector<const CBuiltinEntry*> present;
    for (const CBuiltinEntry* pEntry : entries) {
        if (pEntry)
            present.push_back(pEntry);
    }
    // Each entry appears twice: once in its word's run and once in its id's run.
    m_members.reserve(2 * present.size());

    std::vector<NAME_SLOT> words;
    std::vector<bool> grouped(present.size(), false);
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (grouped[i])
            continue;
        const CString& strWord = present[i]->m_strName;
        // The run starts at the current end of m_members; nCount is counted by the loop below.
        NAME_SLOT word{FoldedKey(strWord), strWord.size(), static_cast<std::uint32_t>(m_members.size()), 0, strWord};
        for (std::size_t j = i; j < present.size(); ++j) {
            // Scanning from i keeps the catalogue's order inside the run, so Resolve returns the
            // earliest matching entry.
            if (!grouped[j] && SameText(present[j]->m_strName, strWord)) {
                grouped[j] = true;
                m_members.push_back(MEMBER{present[j], present[j]->m_nNameSets});
                ++word.nCount;
            }
        }
        m_nLongestWord = std::max(m_nLongestWord, strWord.size());
        words.push_back(std::move(word));
    }
    m_names.resize(SlotCountFor(words.size()), NAME_SLOT{0, 0, 0, 0, CString()});
    for (NAME_SLOT& word : words) {
        std::size_t nSlot = HomeSlot(word.nKey, m_names.size());
        // Ends because the table is at most half full; a placed word always has nCount of at least
        // 1, so it never looks free.
        while (m_names[nSlot].nCount != 0)
            nSlot = (nSlot + 1) & (m_names.size() - 1);
        if (word.nSize == 1) {
            // Every byte that folds to the word's one byte.
            for (std::size_t nByte = 0; nByte < 256; ++nByte) {
                // Both cases of a letter map to the same run, so LookUpName needs neither a key
                // nor a probe.
                if (static_cast<std::uint64_t>(static_cast<unsigned char>(FoldAscii(static_cast<char>(nByte)))) ==
                    word.nKey)
                    m_byteRuns[nByte] = BYTE_RUN{word.nFirst, word.nCount};
            }
        }
        // Moved only after the byte table has read nFirst and nCount.
        m_names[nSlot] = std::move(word);
    }

    std::vector<ID_SLOT> ids;
    // Reused to mark entries already grouped by id.
    std::fill(grouped.begin(), grouped.end(), false);
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (grouped[i])
            continue;
        const std::int32_t nId = present[i]->m_nId;
        ID_SLOT id{nId, static_cast<std::uint32_t>(m_members.size()), 0};
        for (std::size_t j = i; j < present.size(); ++j) {
            if (!grouped[j] && present[j]->m_nId == nId) {
                grouped[j] = true;
                m_members.push_back(MEMBER{present[j], present[j]->m_nNameSets});
                ++id.nCount;
            }
        }
        ids.push_back(id);
    }
    m_ids.resize(SlotCountFor(ids.size()), ID_SLOT{0, 0, 0});
    for (const ID_SLOT& id : ids) {
        std::size_t nSlot = HomeSlot(static_cast<std::uint32_t>(id.nId), m_ids.size());
        while (m_ids[nSlot].nCount != 0)
            nSlot = (nSlot + 1) & (m_ids.size() - 1);
        m_ids[nSlot] = id;
    }
}

BUILTIN_LOOKUP CBuiltinIndex::LookUpId(std::int32_t nId, std::int32_t nNameSets) const
{
    const std::size_t nMask = m_ids.size() - 1;
    for (std::size_t nSlot = HomeSlot(static_cast<std::uint32_t>(nId), m_ids.size());; nSlot = (nSlot + 1) & nMask) {
        const ID_SLOT& slot = m_ids[nSlot];
        // A free slot ends the chain: the id is not held.
        if (slot.nCount == 0)
            return BUILTIN_LOOKUP{};
        if (slot.nId == nId)
            return Resolve(slot.nFirst, slot.nCount, nNameSets);
    }
}

BUILTIN_LOOKUP CBuiltinIndex::LookUpLonger(std::string_view strWord, std::int32_t nNameSets) const
{
    // No held word is this long, so no probe is needed.
    if (strWord.size() > m_nLongestWord)
        return BUILTIN_LOOKUP{};
    const std::uint64_t nKey = FoldedKey(strWord);
    const std::size_t nMask = m_names.size() - 1;
    for (std::size_t nSlot = HomeSlot(nKey, m_names.size());; nSlot = (nSlot + 1) & nMask) {
        const NAME_SLOT& slot = m_names[nSlot];
        if (slot.nCount == 0)
            return BUILTIN_LOOKUP{};
        // Up to eight bytes, key and size identify the word exactly; longer keys are hashes, so
        // the text is compared to rule out a collision.
        if (slot.nKey == nKey && slot.nSize == strWord.size() &&
            (strWord.size() <= INDEX_PACKED_BYTES || SameText(slot.strWord, strWord)))
            return Resolve(slot.nFirst, slot.nCount, nNameSets);
    }
}

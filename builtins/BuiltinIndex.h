// A read-only index over a catalogue's entries, by word and by id, built once
// when the catalogue has been filled.
//
// Every token of every formula is asked of the catalogue, and most are not
// its words at all (variable names, numbers), so the index answers both kinds
// in a probe or two: words, with A-Z folded to a-z and packed into an integer
// (hashed when longer than eight bytes), go into an open-addressed table
// (linear probing, at most half full), a word longer than the longest one
// held is told apart by its length alone, and ids hash into a second table.
// A text of one byte (an operator, or one of the one-letter names formulas
// are full of) is answered by a table indexed by that byte, without a key. Each
// slot leads to the entries with its key, in the order the catalogue holds
// them, with their name sets, so a lookup reads nothing but the index: it
// never dereferences an entry, and it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"
#include "values/Text.h"

class CBuiltinEntry;

// How a lookup came out: found in the requested name sets, found only in
// others (m_nOtherSets says which), or not found at all.
enum ELookupOutcome : std::int32_t {
    LOOKUP_FOUND = 0,
    LOOKUP_OTHER_SETS = 1,
    LOOKUP_NOT_FOUND = 2,
};

// Sixteen bytes, so that a lookup returns it in registers.
struct BUILTIN_LOOKUP {
    ELookupOutcome nOutcome = LOOKUP_NOT_FOUND;
    std::int32_t nOtherSets = 0;            // for LOOKUP_OTHER_SETS: the sets of the entries that have the key
    const CBuiltinEntry* pEntry = nullptr;  // the entry found; null unless LOOKUP_FOUND
};

class CBuiltinIndex {
public:
    // Indexes the entries in their order; null elements are holes, left out.
    // The entries must outlive every lookup that returns them.
    explicit CBuiltinIndex(const std::vector<const CBuiltinEntry*>& entries);

    // The same answers as a scan of the entries in order: the first entry
    // with the key whose name sets share a bit with nNameSets, or the sets of
    // those that have the key, or nothing.
    BUILTIN_LOOKUP LookUpName(std::string_view strWord, std::int32_t nNameSets) const;
    BUILTIN_LOOKUP LookUpId(std::int32_t nId, std::int32_t nNameSets) const;

    // The key of a word: its bytes with A-Z folded to a-z, packed into an
    // integer when there are at most eight, else their hash (64-bit FNV-1a).
    // Words with equal keys and sizes are the same word when they are short.
    static std::uint64_t FoldedKey(std::string_view strWord) noexcept
    {
        if (strWord.empty())
            return 0;
        if (strWord.size() <= INDEX_PACKED_BYTES)
            return FoldAsciiWord(PackedBytes(strWord.data(), strWord.size()));
        std::uint64_t nKey = 14695981039346656037ull;
        for (const char c : strWord)
            nKey = (nKey ^ static_cast<unsigned char>(FoldAscii(c))) * 1099511628211ull;
        return nKey;
    }

private:
    // One entry with a key, and the sets it belongs to.
    struct MEMBER {
        const CBuiltinEntry* pEntry;
        std::int32_t nNameSets;
    };
    static constexpr std::size_t INDEX_PACKED_BYTES = 8;

    // A key's run of members in m_members; nCount 0 marks a free slot.
    struct NAME_SLOT {
        std::uint64_t nKey;
        std::size_t nSize;
        std::uint32_t nFirst;
        std::uint32_t nCount;
        CString strWord;  // as the first entry with it spells it; compared only when longer than a packed key
    };
    struct ID_SLOT {
        std::int32_t nId;
        std::uint32_t nFirst;
        std::uint32_t nCount;
    };

    // The first slot to probe for a key, in a table of nSlots (a power of two).
    static std::size_t HomeSlot(std::uint64_t nKey, std::size_t nSlots)
    {
        return static_cast<std::size_t>((nKey * 0x9E3779B97F4A7C15ull) >> 32) & (nSlots - 1);
    }
    // LookUpName of a word that is not one byte long.
    BUILTIN_LOOKUP LookUpLonger(std::string_view strWord, std::int32_t nNameSets) const;
    BUILTIN_LOOKUP Resolve(std::uint32_t nFirst, std::uint32_t nCount, std::int32_t nNameSets) const
    {
        BUILTIN_LOOKUP lookup;
        lookup.nOutcome = LOOKUP_OTHER_SETS;
        for (const MEMBER* pMember = &m_members[nFirst]; nCount > 0; --nCount, ++pMember) {
            if ((pMember->nNameSets & nNameSets) != 0)
                return BUILTIN_LOOKUP{LOOKUP_FOUND, 0, pMember->pEntry};
            lookup.nOtherSets |= pMember->nNameSets;
        }
        return lookup;
    }

    // The members of the one-byte words, by byte (both cases of a letter),
    // so that the commonest lookups (operators, one-letter names) need no
    // key and no probe; nCount 0 for a byte that is no word.
    struct BYTE_RUN {
        std::uint32_t nFirst;
        std::uint32_t nCount;
    };

    std::vector<MEMBER> m_members;  // grouped by key, in the catalogue's order within a key
    BYTE_RUN m_byteRuns[256] = {};
    std::vector<NAME_SLOT> m_names;
    std::vector<ID_SLOT> m_ids;
    std::size_t m_nLongestWord = 0;
};

// Inline: the compiler asks for every token of every formula, and most of
// them are one byte long.
inline BUILTIN_LOOKUP CBuiltinIndex::LookUpName(std::string_view strWord, std::int32_t nNameSets) const
{
    if (strWord.size() != 1)
        return LookUpLonger(strWord, nNameSets);
    const BYTE_RUN& run = m_byteRuns[static_cast<unsigned char>(strWord.front())];
    return run.nCount == 0 ? BUILTIN_LOOKUP{} : Resolve(run.nFirst, run.nCount, nNameSets);
}

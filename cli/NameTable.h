// Values by name for a session and a command line, which may give a million
// of them: each name is found, given a value or removed in constant time,
// and the names are kept in the order they came, for listings and warnings.
// Names compare as the engine compares them: A-Z as a-z, every other byte
// exactly.
//
// The entries live in a list, whose nodes never move, so the index can key
// each entry by a view of the name the entry holds instead of a folded copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/AsciiCase.h"

template <class TValue>
class CNameTable {
public:
    using ENTRY = std::pair<std::string, TValue>;  // the name as first given, its value

    CNameTable() = default;
    CNameTable(const CNameTable&) = delete;
    CNameTable& operator=(const CNameTable&) = delete;

    // The value of strName; null when it has none. Valid until strName is
    // removed.
    TValue* Find(std::string_view strName)
    {
        const auto it = m_index.find(strName);
        return it == m_index.end() ? nullptr : &it->second->second;
    }
    const TValue* Find(std::string_view strName) const
    {
        const auto it = m_index.find(strName);
        return it == m_index.end() ? nullptr : &it->second->second;
    }

    // Gives strName its value: a name already there keeps its place and
    // its spelling, a new one goes last.
    void Set(std::string_view strName, TValue value)
    {
        if (TValue* pKnown = Find(strName)) {
            *pKnown = std::move(value);
            return;
        }
        m_entries.emplace_back(std::string(strName), std::move(value));
        const auto itEntry = std::prev(m_entries.end());
        m_index.emplace(std::string_view(itEntry->first), itEntry);
    }

    // Removes strName; false when it was not there.
    bool Erase(std::string_view strName)
    {
        const auto it = m_index.find(strName);
        if (it == m_index.end())
            return false;
        const auto itEntry = it->second;
        m_index.erase(it);
        m_entries.erase(itEntry);
        return true;
    }

    void Clear()
    {
        m_index.clear();
        m_entries.clear();
    }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    // The entries in the order their names came.
    typename std::list<ENTRY>::const_iterator begin() const { return m_entries.begin(); }
    typename std::list<ENTRY>::const_iterator end() const { return m_entries.end(); }

private:
    // FNV-1a over the folded bytes, so that names equal but for the case of
    // ASCII letters meet in one bucket.
    struct FOLDED_HASH {
        std::size_t operator()(std::string_view strName) const noexcept
        {
            std::uint64_t nHash = 0xcbf29ce484222325ull;
            for (const char c : strName) {
                nHash ^= static_cast<unsigned char>(FoldAscii(c));
                nHash *= 0x100000001b3ull;
            }
            return static_cast<std::size_t>(nHash);
        }
    };
    struct FOLDED_EQUAL {
        bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
    };

    std::list<ENTRY> m_entries;
    std::unordered_map<std::string_view, typename std::list<ENTRY>::iterator, FOLDED_HASH, FOLDED_EQUAL> m_index;
};

// An owning array of object pointers guarded by its own re-entrant lock. Each
// operation holds the lock for its whole length and no other lock; elements
// are deleted through their destructor (a derived array that keeps some
// elements elsewhere removes them itself). Merging one engine's variables
// into another detaches them first to last, so the storage is a deque.
#pragma once

#include <cstdint>
#include <memory>
#include <deque>

#include "platform/CriticalSection.h"

template <class T>
class CLockedPtrArray {
public:
    CLockedPtrArray() = default;
    virtual ~CLockedPtrArray() { RemoveAll(); }
    CLockedPtrArray(const CLockedPtrArray&) = delete;
    CLockedPtrArray& operator=(const CLockedPtrArray&) = delete;

    // Deletes every element; the array becomes empty.
    void RemoveAll()
    {
        CLockGuard guard(m_lock);
        for (std::uint32_t i = 0; i < m_nCount; ++i) {
            delete m_array[i];
            m_array[i] = nullptr;
        }
        m_array.clear();
        m_array.shrink_to_fit();  // give the storage back, as an emptied table should
        m_nCount = 0;
    }

    // Appends p (which may be null: a hole that lookups skip); the array owns it.
    void Add(std::unique_ptr<T> p)
    {
        CLockGuard guard(m_lock);
        m_array.push_back(p.get());
        p.release();
        ++m_nCount;
    }

    // Removes the first element and hands it to the caller; null when empty.
    std::unique_ptr<T> DetachFirst()
    {
        CLockGuard guard(m_lock);
        if (m_nCount == 0)
            return nullptr;
        std::unique_ptr<T> first(m_array.front());
        m_array.pop_front();
        --m_nCount;
        return first;
    }

    // The element at nIndex, or null at or beyond the count. The array keeps it.
    T* GetAt(std::uint32_t nIndex) const
    {
        CLockGuard guard(m_lock);
        return nIndex < m_nCount ? m_array[nIndex] : nullptr;
    }

    std::uint32_t GetCount() const
    {
        CLockGuard guard(m_lock);
        return m_nCount;
    }

    // The array's lock, for a caller that holds it across many operations:
    // each operation then takes it again re-entrantly, which costs no atomic
    // exchange.
    CCriticalSection& GetLock() const { return m_lock; }

protected:
    std::uint32_t m_nCount = 0;
    std::deque<T*> m_array;  // detaching the first element is cheap
    mutable CCriticalSection m_lock;
};

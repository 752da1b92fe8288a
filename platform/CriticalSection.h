// A re-entrant lock: the thread that holds it may take it again, and must
// release it as often as it took it.
//
// Every variable table, parse stack and the catalogue's fill take one on each
// operation, so on Linux the lock is built here, inline, rather than over the
// platform's critical section and its recursive mutex: an uncontended take is
// a check of the owner and one compare-and-swap, a leave one exchange, and
// only a thread that finds the lock held goes to the operating system to
// wait (a futex, through std::atomic::wait). On Windows the native critical
// section already works this way.
//
// IsHeldByCaller answers for the calling thread alone, exactly: it is what
// the code that must run under a lock asserts (FORMULA_ASSERT), and a leave
// by a thread that does not hold the lock stops an assertions build there.
#pragma once

#include <cstdint>

#include "platform/Assert.h"
#include "platform/Platform.h"

#ifndef _WIN32
#include <atomic>
#endif

// Given to the constructor of a lock that the thread making it holds from the start.
enum ECreatorHolds { LOCK_CREATOR_HOLDS };

class CCriticalSection {
public:
#ifdef _WIN32
    CCriticalSection() { InitializeCriticalSection(&m_section); }
    // Held once by the constructing thread, as if it had taken the lock
    // right after making it.
    explicit CCriticalSection(ECreatorHolds)
    {
        InitializeCriticalSection(&m_section);
        EnterCriticalSection(&m_section);
    }
    ~CCriticalSection()
    {
        FORMULA_ASSERT(m_section.OwningThread == nullptr || IsHeldByCaller());
        DeleteCriticalSection(&m_section);
    }
#else
    CCriticalSection() = default;
    // Held once by the constructing thread, as if it had taken the lock
    // right after making it. No other thread can have seen the lock yet, so
    // the take is plain stores. A lock may be destroyed while the thread
    // that holds it still does, as long as no other thread waits for it.
    explicit CCriticalSection(ECreatorHolds) : m_nState(LOCK_HELD), m_pOwner(ThreadTag()), m_nDepth(1) {}
    ~CCriticalSection() { FORMULA_ASSERT(m_nState.load(std::memory_order_relaxed) == LOCK_FREE || IsHeldByCaller()); }
#endif
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

#ifdef _WIN32
    void Lock() { EnterCriticalSection(&m_section); }
    void Unlock()
    {
        FORMULA_ASSERT(IsHeldByCaller());
        LeaveCriticalSection(&m_section);
    }
    // Whether the calling thread holds the lock: the section keeps its
    // holder's thread id in OwningThread, and clears it at the last leave.
    bool IsHeldByCaller() const
    {
        return reinterpret_cast<std::uintptr_t>(m_section.OwningThread) == GetCurrentThreadId();
    }
#else
    void Lock()
    {
        const void* const pSelf = ThreadTag();
        // Only this thread ever stores its own tag, so reading it here means
        // this thread holds the lock; any other value means it does not.
        if (m_pOwner.load(std::memory_order_relaxed) == pSelf) {
            ++m_nDepth;
            return;
        }
        int nFree = LOCK_FREE;
        if (!m_nState.compare_exchange_strong(nFree, LOCK_HELD, std::memory_order_acquire,
                                              std::memory_order_relaxed))
            LockContended();
        m_pOwner.store(pSelf, std::memory_order_relaxed);
        m_nDepth = 1;
    }
    // Only the thread that holds the lock may leave it.
    void Unlock()
    {
        FORMULA_ASSERT(IsHeldByCaller());
        if (--m_nDepth > 0)
            return;
        m_pOwner.store(nullptr, std::memory_order_relaxed);
        if (m_nState.exchange(LOCK_FREE, std::memory_order_release) == LOCK_WAITED)
            m_nState.notify_one();
    }
    // Whether the calling thread holds the lock. Only a thread that holds it
    // stores its own tag as the owner, so the answer is exact for the caller
    // whatever other threads do meanwhile.
    bool IsHeldByCaller() const { return m_pOwner.load(std::memory_order_relaxed) == ThreadTag(); }

    // An address unique to the calling thread while it lives: where the
    // compiler can name it, the thread's own control block, which one load
    // finds. A thread-local variable's address would cost a call to the
    // C library's lookup in a shared library such as the server.
    static const void* ThreadTag()
    {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
        return __builtin_thread_pointer();
#else
        static thread_local const char s_cTag = 0;
        return &s_cTag;
#endif
    }
#endif

private:
#ifdef _WIN32
    CRITICAL_SECTION m_section;
#else
    enum : int {
        LOCK_FREE = 0,
        LOCK_HELD = 1,    // held, nobody waiting
        LOCK_WAITED = 2,  // held, and a thread may be waiting
    };
    // Waits until the lock is free and takes it, marked as waited for.
    void LockContended();

    std::atomic<int> m_nState{LOCK_FREE};
    std::atomic<const void*> m_pOwner{nullptr};
    std::uint32_t m_nDepth = 0;  // written only by the owner
#endif
};

// Holds a lock (a CCriticalSection, or another with Lock and Unlock) for the
// life of a scope.
template <class TLock = CCriticalSection>
class CLockGuard {
public:
    explicit CLockGuard(TLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    TLock& m_lock;
};

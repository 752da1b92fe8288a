// A re-entrant lock that becomes cheap for the thread that keeps taking it.
//
// The automation object takes its lock twice per client call (AssignVariable,
// Calculate), nearly always on the one thread that uses the object, and an
// uncontended CCriticalSection costs two atomic read-modify-writes, as much as
// the rest of a short call. Here, once one thread has taken the lock a long
// run of times with nobody else coming in between, the lock is biased to it:
// that thread then takes and leaves it with plain stores and loads, no
// read-modify-write and no fence. Its take announces it is in (a count of
// its takes not yet left) and looks at the bias again; its leave through a
// CHold, which remembers how the lock was taken, is a single store. Any
// other thread that wants the lock revokes the bias first and pays for both
// sides: it withdraws the bias, makes every running thread of the process
// pass a full memory barrier (Linux's membarrier, private expedited), and
// waits until the biased thread is out. The barrier is what makes the
// owner's plain "I am in" store and its read of the bias, in that order,
// visible to the revoker as they happened: either the revoker sees the owner
// in, or the owner sees its bias gone. The owner's leave wakes nobody, so
// the revoker watches the announcement, yielding and then sleeping at
// growing intervals: a waiter for a long hold costs little, and a short one
// is not kept long.
//
// A revocation costs microseconds, so a lock that moves between threads must
// not keep paying it: after a revocation the lock is an ordinary
// CCriticalSection until its thread again takes it a run of times, and each
// revocation doubles that run. A lock is only ever biased to one thread, the
// first that earns it: the announcement is then written by that thread alone,
// so a thread that found the bias its own and was held up before announcing
// a take (the bias revoked and given to another meanwhile) can never erase
// another thread's announcement when it backs off.
//
// Where membarrier is missing (old kernels, seccomp filters) or the thread
// sanitizer would not see what it orders, the bias never starts and the lock
// is the plain one. On Windows it is the native critical section.
//
// Only the automation object's lock is biased: the variable tables, the
// parse stacks and the catalogue take their locks once per statement, parse
// or fill, where two atomic operations do not show, and a bias there would
// add a revocation whenever an engine moves to another thread.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"

#ifndef _WIN32
#include <atomic>
#include <chrono>
#endif

class CBiasedCriticalSection {
public:
    CBiasedCriticalSection() = default;
    ~CBiasedCriticalSection() = default;
    CBiasedCriticalSection(const CBiasedCriticalSection&) = delete;
    CBiasedCriticalSection& operator=(const CBiasedCriticalSection&) = delete;

    // How a take holds the lock, for the leave that matches it.
    enum EHold : std::uint8_t {
        HOLD_BIASED,  // the biased thread's outermost take, through its bias
        HOLD_OTHER,   // any other: a plain take, or one within a hold
    };

    // Holds the lock for a scope and leaves it as it was taken: the biased
    // thread's outermost take then leaves with one store, without finding
    // out again how it holds the lock.
    class CHold {
    public:
        explicit CHold(CBiasedCriticalSection& lock) : m_lock(lock), m_eHold(lock.Take()) {}
        ~CHold() { m_lock.Leave(m_eHold); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CBiasedCriticalSection& m_lock;
        const EHold m_eHold;
    };

    // Lock and Unlock, for CLockGuard and other callers that do not keep
    // how they took the lock, are Take and a leave that finds that out.
    void Lock() { Take(); }

#ifdef _WIN32
    EHold Take()
    {
        m_plain.Lock();
        return HOLD_OTHER;
    }
    void Leave(EHold) { m_plain.Unlock(); }
    void Unlock() { m_plain.Unlock(); }
#else
    // Takes the lock, waiting for another thread's hold to end; re-entrant.
    EHold Take()
    {
        const void* const pSelf = CCriticalSection::ThreadTag();
        // The code is laid out for the biased thread's outermost take,
        // straight through: the others pay for more than a jump.
        if (m_pBiased.load(std::memory_order_relaxed) == pSelf) [[likely]] {
            const std::int32_t nIn = m_nBiasedIn.load(std::memory_order_relaxed);
            if (nIn == 0) [[likely]] {
                // Announce, then look again: a revoker withdraws the bias
                // before its barrier and reads the announcement after it.
                m_nBiasedIn.store(1, std::memory_order_relaxed);
                std::atomic_signal_fence(std::memory_order_seq_cst);
                if (m_pBiased.load(std::memory_order_relaxed) == pSelf) [[likely]]
                    return HOLD_BIASED;
                LeaveBiased();
            } else {
                // Within its own biased hold, which is announced already.
                m_nBiasedIn.store(nIn + 1, std::memory_order_relaxed);
                return HOLD_OTHER;
            }
        }
        LockOther(pSelf);
        return HOLD_OTHER;
    }
    // Leaves a hold that Take answered eHold for.
    void Leave(EHold eHold)
    {
        if (eHold == HOLD_BIASED) [[likely]]
            LeaveBiased();
        else
            Unlock();
    }
    void Unlock()
    {
        // Only a plain hold sets the owner, and while one lasts nobody holds
        // the lock through the bias: the caller holds it plainly.
        if (m_pOwner.load(std::memory_order_relaxed) != nullptr) [[unlikely]] {
            UnlockOwned();
            return;
        }
        const std::int32_t nIn = m_nBiasedIn.load(std::memory_order_relaxed) - 1;
        if (nIn != 0) [[unlikely]] {
            m_nBiasedIn.store(nIn, std::memory_order_relaxed);
            return;
        }
        LeaveBiased();
    }

    // Whether the lock is biased to the calling thread now.
    bool IsBiasedToCaller() const
    {
        return m_pBiased.load(std::memory_order_relaxed) == CCriticalSection::ThreadTag();
    }
    // Whether this process can bias locks at all.
    static bool CanBias();
    // The run of takes by one thread, none by another in between, after which
    // a lock that was never biased is biased to that thread.
    static constexpr std::uint32_t BIAS_FIRST_RUN = 256;
#endif

private:
#ifdef _WIN32
    CCriticalSection m_plain;
#else
    // Take of a thread that does not take the lock through its bias: a take
    // within its own hold (plain, or biased with the bias since withdrawn),
    // or the plain lock.
    void LockOther(const void* pSelf);
    // Takes the plain lock, revoking a bias held by another thread.
    void LockPlain(const void* pSelf);
    // Unlock of a plain hold.
    void UnlockOwned();
    // Leaves the plain lock, first biasing it to its holder after a long run
    // when the holder is the thread it may be biased to.
    void UnlockPlain();
    // Withdraws the announcement of a biased take. A revoker that waits for
    // that watches the announcement itself: nothing else is told.
    void LeaveBiased() { m_nBiasedIn.store(0, std::memory_order_release); }
    // Withdraws the bias and waits until its thread is out; with the plain
    // lock held.
    void Revoke();

    static constexpr std::uint32_t BIAS_LONGEST_RUN = 1u << 20;
    // How a revoker waits for the biased thread to leave: first by yielding
    // this many times, then by sleeping, each sleep twice the last up to
    // this long.
    static constexpr std::uint32_t REVOKE_YIELDS = 64;
    static constexpr std::chrono::microseconds REVOKE_LONGEST_DELAY{500};

    CCriticalSection m_plain;  // what every thread but the biased one takes
    // The thread the lock is biased to, or null; changed only with m_plain held.
    std::atomic<const void*> m_pBiased{nullptr};
    // How deep the biased thread holds the lock through its bias (its takes
    // not yet left), 0 when it does not; written only by that thread.
    std::atomic<std::int32_t> m_nBiasedIn{0};
    // The holder of a plain hold, and its depth: written only by the holder.
    std::atomic<const void*> m_pOwner{nullptr};
    std::uint32_t m_nDepth = 0;
    // The current run of plain takes: whose, how long, and how long it must
    // grow to bias the lock; and the one thread the lock may be biased to,
    // once it has been. Written with m_plain held.
    const void* m_pRunner = nullptr;
    std::atomic<const void*> m_pBiasable{nullptr};  // read without the lock by LockOther
    std::uint32_t m_nRun = 0;
    std::uint32_t m_nBiasAfter = BIAS_FIRST_RUN;
#endif
};

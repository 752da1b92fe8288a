// A re-entrant lock that becomes cheap for the thread that keeps taking it.
//
// The automation object takes its lock twice per client call (AssignVariable,
// Calculate), nearly always on the one thread that uses the object, and an
// uncontended CCriticalSection costs two atomic read-modify-writes, as much as
// the rest of a short call. Here, once one thread has taken the lock a long
// run of times with nobody else coming in between, the lock is biased to it:
// that thread then takes and leaves it with plain stores and loads, no
// read-modify-write and no fence. Any other thread that wants the lock
// revokes the bias first and pays for both sides: it withdraws the bias,
// makes every running thread of the process pass a full memory barrier
// (Linux's membarrier, private expedited), and waits until the biased thread
// is out. The barrier is what makes the owner's plain "I am in" store and its
// read of the bias, in that order, visible to the revoker as they happened:
// either the revoker sees the owner in, or the owner sees its bias gone.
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

#include "platform/CriticalSection.h"

#ifndef _WIN32
#include <atomic>
#include <cstdint>
#endif

class CBiasedCriticalSection {
public:
    CBiasedCriticalSection() = default;
    ~CBiasedCriticalSection() = default;
    CBiasedCriticalSection(const CBiasedCriticalSection&) = delete;
    CBiasedCriticalSection& operator=(const CBiasedCriticalSection&) = delete;

#ifdef _WIN32
    void Lock() { m_plain.Lock(); }
    void Unlock() { m_plain.Unlock(); }
#else
    void Lock()
    {
        const void* const pSelf = CCriticalSection::ThreadTag();
        if (m_pOwner.load(std::memory_order_relaxed) == pSelf) [[unlikely]] {
            ++m_nDepth;
            return;
        }
        // The code is laid out for the biased thread's take, straight
        // through: the others pay for more than a jump.
        if (m_pBiased.load(std::memory_order_relaxed) == pSelf) [[likely]] {
            // Announce, then look again: a revoker withdraws the bias before
            // its barrier and reads the announcement after it.
            m_nBiasedIn.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (m_pBiased.load(std::memory_order_relaxed) == pSelf) [[likely]] {
                m_pOwner.store(pSelf, std::memory_order_relaxed);
                m_nDepth = 1;
                m_bHeldBiased = true;
                return;
            }
            LeaveBiased(pSelf);
        }
        LockPlain(pSelf);
    }
    void Unlock()
    {
        if (--m_nDepth > 0) [[unlikely]]
            return;
        const void* const pSelf = m_pOwner.load(std::memory_order_relaxed);
        m_pOwner.store(nullptr, std::memory_order_relaxed);
        if (!m_bHeldBiased) [[unlikely]] {
            UnlockPlain();
            return;
        }
        LeaveBiased(pSelf);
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
    // Takes the plain lock, revoking a bias held by another thread.
    void LockPlain(const void* pSelf);
    // Leaves the plain lock, first biasing it to its holder after a long run
    // when the holder is the thread it may be biased to.
    void UnlockPlain();
    // Withdraws the announcement of a biased take by pSelf, the calling
    // thread; a revoker may wait for that once the bias is gone.
    void LeaveBiased(const void* pSelf)
    {
        m_nBiasedIn.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_pBiased.load(std::memory_order_relaxed) != pSelf) [[unlikely]]
            WakeRevoker();
    }
    void WakeRevoker();
    // Withdraws the bias and waits until its thread is out; with the plain
    // lock held.
    void Revoke();

    static constexpr std::uint32_t BIAS_LONGEST_RUN = 1u << 20;

    CCriticalSection m_plain;  // what every thread but the biased one takes
    // The thread the lock is biased to, or null; changed only with m_plain held.
    std::atomic<const void*> m_pBiased{nullptr};
    // 1 while the biased thread takes or holds the lock through its bias;
    // written only by that thread.
    std::atomic<int> m_nBiasedIn{0};
    // The holder, its depth and how it holds: written only by the holder.
    std::atomic<const void*> m_pOwner{nullptr};
    std::uint32_t m_nDepth = 0;
    bool m_bHeldBiased = false;
    // The current run of plain takes: whose, how long, and how long it must
    // grow to bias the lock; and the one thread the lock may be biased to,
    // once it has been. Written with m_plain held.
    const void* m_pRunner = nullptr;
    const void* m_pBiasable = nullptr;
    std::uint32_t m_nRun = 0;
    std::uint32_t m_nBiasAfter = BIAS_FIRST_RUN;
#endif
};

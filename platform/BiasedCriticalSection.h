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
// is out, watching its announcement, yielding and then sleeping at growing
// intervals (the owner's leave wakes nobody): a waiter for a long hold costs
// little, and a short one is not kept long.
//
// Why it excludes, step by step, each with the test that exercises it
// (tests/platform/BiasedCriticalSectionTest.cpp):
//
// 1. Threads without the bias take the plain lock (m_plain), and every change
//    of the bias and of the run that earns it is made with m_plain held.
//    [ExcludesWhileOwnershipMovesBetweenThreads]
// 2. The bias is given only by the plain holder, to itself, as it leaves the
//    last take of a run of m_nBiasAfter takes with no other thread's take in
//    between, and only ever to the one thread that earned it first
//    (m_pBiasable). [BiasComesAfterARunOfOneThreadsTakes,
//    BiasReturnsOnlyToTheThreadThatFirstEarnedIt]
// 3. The biased thread's outermost take announces it is in (m_nBiasedIn = 1),
//    then reads the bias again. A revoker withdraws the bias, runs the
//    barrier on every thread, then reads the announcement. The barrier puts
//    the owner's store and its load in order as the revoker sees them:
//    either the revoker sees the announcement, or the owner sees its bias
//    gone, withdraws its announcement and takes the plain lock, which the
//    revoker holds. [BiasedTakesRaceWithRevocations]
// 4. A revoker that sees the announcement waits until it drops to 0. The
//    owner's last leave stores that 0 with release, the revoker reads it with
//    acquire: this is the hand-over, and everything the owner did under the
//    lock happens before the revoker's hold.
//    [OtherThreadWaitsForTheBiasedHolderAndTakesTheBiasAway]
// 5. While a revoker waits, the owner still holds the lock: a take of its own
//    after the bias is withdrawn counts on its announcement instead of
//    waiting for the plain lock that the revoker holds.
//    [BiasedHolderTakesAgainAfterItsBiasIsWithdrawn]
// 6. By step 2 the bias only ever goes to one thread, so the announcement
//    is that thread's alone: a take that backs off in step 3 withdraws its
//    own announcement, never another thread's, and the count of step 5 is
//    written by its holder only. [BiasReturnsOnlyToTheThreadThatFirstEarnedIt]
// 7. Each revocation doubles the run that earns the bias back, up to
//    BIAS_LONGEST_RUN: a revocation costs microseconds, and a lock that moves
//    between threads soon stops paying them.
//    [RevocationDoublesTheRunThatEarnsTheBias]
// 8. A leave through CHold knows how its take held the lock; Unlock finds
//    out (a plain hold has an owner, any other hold is the biased thread's).
//    [ExcludesWhileOwnershipMovesBetweenThreads, which leaves both ways]
// 9. IsHeldByCaller reads the caller's own marks, which only the caller
//    writes: the plain owner's tag, or the announcement of the thread the
//    lock is biased to. [IsHeldByCallerFollowsEveryHold]
//
// ThreadSanitizer checks the lock like the rest of the code, and the tests
// above run under it (ctest -L threads in its build). Steps 1 and 4 are
// acquire and release pairs that it sees. It cannot see the barrier of step
// 3 and needs not: were the barrier to fail, owner and revoker would both
// hold the lock, which the sanitizer reports, since every hold is announced
// to it (platform/LockAnnotation.h, which tells it who holds the lock and
// nothing about ordering).
//
// Where membarrier is missing (old kernels, seccomp filters) the bias never
// starts and the lock is the plain one. On Windows it is the native critical
// section.
//
// Only the automation object's lock is biased: the variable tables, the
// parse stacks and the catalogue take their locks once per statement, parse
// or fill, where two atomic operations do not show, and a bias there would
// add a revocation whenever an engine moves to another thread.
#pragma once

#include <cstdint>

#include "platform/Assert.h"
#include "platform/CriticalSection.h"
#include "platform/LockAnnotation.h"

#ifndef _WIN32
#include <atomic>
#include <chrono>
#endif

class CBiasedCriticalSection {
public:
    CBiasedCriticalSection() { CLockAnnotation::Created(SanitizerTag()); }
    // No other thread may hold the lock as it goes (m_plain checks a plain
    // hold).
    ~CBiasedCriticalSection()
    {
        FORMULA_ASSERT(!IsHeldThroughAnothersBias());
        CLockAnnotation::Destroyed(SanitizerTag());
    }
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

    // Takes the lock, waiting for another thread's hold to end; re-entrant.
    EHold Take()
    {
        const EHold eHold = TakeHold();
        CLockAnnotation::Taken(SanitizerTag());
        return eHold;
    }
    // Leaves a hold that Take answered eHold for; only the thread that
    // holds the lock may leave it.
    void Leave(EHold eHold)
    {
        FORMULA_ASSERT(IsHeldByCaller());
        CLockAnnotation::Leaving(SanitizerTag());
        LeaveHold(eHold);
    }
    // Lock and Unlock, for CLockGuard and other callers that do not keep
    // how they took the lock, are Take and a leave that finds that out.
    void Lock() { Take(); }
    void Unlock()
    {
        FORMULA_ASSERT(IsHeldByCaller());
        CLockAnnotation::Leaving(SanitizerTag());
        UnlockHold();
    }

#ifdef _WIN32
    bool IsHeldByCaller() const { return m_plain.IsHeldByCaller(); }
#else
    // Whether the calling thread holds the lock, plainly or through its bias.
    bool IsHeldByCaller() const
    {
        const void* const pSelf = CCriticalSection::ThreadTag();
        return m_pOwner.load(std::memory_order_relaxed) == pSelf ||
               (m_pBiasable.load(std::memory_order_relaxed) == pSelf &&
                m_nBiasedIn.load(std::memory_order_relaxed) != 0);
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
    // The longest run that a lock revoked many times asks for.
    static constexpr std::uint32_t BIAS_LONGEST_RUN = 1u << 20;
#endif

private:
#ifdef _WIN32
    EHold TakeHold()
    {
        m_plain.Lock();
        return HOLD_OTHER;
    }
    void LeaveHold(EHold) { m_plain.Unlock(); }
    void UnlockHold() { m_plain.Unlock(); }
    bool IsHeldThroughAnothersBias() const { return false; }  // no lock is biased here
#else
    // Take without the sanitizer's announcement.
    EHold TakeHold()
    {
        const void* const pSelf = CCriticalSection::ThreadTag();
        // The code is laid out for the biased thread's outermost take,
        // straight through: the others pay for more than a jump.
        if (m_pBiased.load(std::memory_order_relaxed) == pSelf) [[likely]] {
            const std::int32_t nIn = m_nBiasedIn.load(std::memory_order_relaxed);
            if (nIn == 0) [[likely]] {
                // Step 3: announce, then look again. A revoker withdraws the
                // bias before its barrier and reads the announcement after it.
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
    // Leave without the sanitizer's announcement.
    void LeaveHold(EHold eHold)
    {
        if (eHold == HOLD_BIASED) [[likely]]
            LeaveBiased();
        else
            UnlockHold();
    }
    // Unlock without the sanitizer's announcement.
    void UnlockHold()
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
    // Whether a thread other than the caller holds the lock through its bias.
    bool IsHeldThroughAnothersBias() const
    {
        return m_nBiasedIn.load(std::memory_order_relaxed) != 0 &&
               m_pBiasable.load(std::memory_order_relaxed) != CCriticalSection::ThreadTag();
    }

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
    // Withdraws the announcement of a biased take, with release: the
    // hand-over of step 4. A revoker that waits for it watches the
    // announcement itself: nothing else is told.
    void LeaveBiased() { m_nBiasedIn.store(0, std::memory_order_release); }
    // Withdraws the bias and waits until its thread is out; with the plain
    // lock held.
    void Revoke();

    // How a revoker waits for the biased thread to leave: first by yielding
    // this many times, then by sleeping, each sleep twice the last up to
    // this long.
    static constexpr std::uint32_t REVOKE_YIELDS = 64;
    static constexpr std::chrono::microseconds REVOKE_LONGEST_DELAY{500};
#endif

#if FORMULA_THREAD_SANITIZER
    // The address that stands for the lock in the sanitizer's reports: one
    // that none of the lock's atomics uses.
    char m_cSanitizerTag = 0;
    void* SanitizerTag() { return &m_cSanitizerTag; }
#else
    void* SanitizerTag() { return this; }
#endif

#ifdef _WIN32
    CCriticalSection m_plain;
#else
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

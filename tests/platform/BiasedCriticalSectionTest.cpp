// The steps of the lock's correctness argument (platform/BiasedCriticalSection.h)
// name the tests here that exercise them. They run in the ThreadSanitizer
// build too, where a hold shared by two threads is reported as a double lock
// and the data it guards as raced on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/BiasedCriticalSection.h"

namespace {

// Takes and leaves the lock nTakes times, alone, as CLockGuard does.
void TakeAlone(CBiasedCriticalSection& lock, std::uint32_t nTakes)
{
    for (std::uint32_t i = 0; i < nTakes; ++i) {
        const CLockGuard guard(lock);
    }
}

// Takes and leaves the lock once on a thread of its own.
void TakeOnAnotherThread(CBiasedCriticalSection& lock)
{
    std::thread([&lock] { const CLockGuard guard(lock); }).join();
}

TEST(BiasedCriticalSectionTest, BiasComesAfterARunOfOneThreadsTakes)
{
    if (!CBiasedCriticalSection::CanBias())
        GTEST_SKIP() << "this process cannot bias a lock";
    CBiasedCriticalSection lock;
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN - 1);
    EXPECT_FALSE(lock.IsBiasedToCaller()) << "biased one take early";
    // Another thread's take ends the run, which starts again from nothing.
    TakeOnAnotherThread(lock);
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN - 1);
    EXPECT_FALSE(lock.IsBiasedToCaller()) << "the run went on across another thread's take";
    TakeAlone(lock, 1);
    EXPECT_TRUE(lock.IsBiasedToCaller()) << "not biased after a whole run";
}

// After each revocation the thread needs a run twice as long as the last to
// earn the bias back, until the run reaches its longest.
TEST(BiasedCriticalSectionTest, RevocationDoublesTheRunThatEarnsTheBias)
{
    if (!CBiasedCriticalSection::CanBias())
        GTEST_SKIP() << "this process cannot bias a lock";
    CBiasedCriticalSection lock;
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN);
    ASSERT_TRUE(lock.IsBiasedToCaller());
    std::uint32_t nRun = CBiasedCriticalSection::BIAS_FIRST_RUN;
    bool bLongestAgain = false;  // one more revocation once the run is at its longest
    while (!bLongestAgain) {
        bLongestAgain = nRun == CBiasedCriticalSection::BIAS_LONGEST_RUN;
        nRun = bLongestAgain ? nRun : 2 * nRun;
        SCOPED_TRACE("run " + std::to_string(nRun));
        TakeOnAnotherThread(lock);
        ASSERT_FALSE(lock.IsBiasedToCaller()) << "another thread's take left the bias";
        TakeAlone(lock, nRun - 1);
        ASSERT_FALSE(lock.IsBiasedToCaller()) << "biased one take early";
        TakeAlone(lock, 1);
        ASSERT_TRUE(lock.IsBiasedToCaller()) << "not biased after the doubled run";
    }
}

// The owner keeps taking the lock; each time it finds the lock biased to it
// again, it asks a second thread to take the lock, which then revokes the
// bias while the owner's takes go on through it. A revocation can land
// between an owner's announcement and its second reading of the bias: a
// hold shared by both would lose an increment here, and the sanitizer would
// report it.
TEST(BiasedCriticalSectionTest, BiasedTakesRaceWithRevocations)
{
    if (!CBiasedCriticalSection::CanBias())
        GTEST_SKIP() << "this process cannot bias a lock";
    constexpr int REVOCATIONS = 10;
    CBiasedCriticalSection lock;
    long nCounter = 0;
    std::atomic<int> nAsked{0};
    std::atomic<int> nRevoked{0};
    std::thread revoker([&] {
        for (int i = 0; i < REVOCATIONS; ++i) {
            while (nAsked.load() == i)
                std::this_thread::yield();
            {
                const CBiasedCriticalSection::CHold hold(lock);
                ++nCounter;
            }
            nRevoked.store(i + 1);
        }
    });
    long nOwnerTakes = 0;
    while (nRevoked.load() < REVOCATIONS) {
        {
            const CBiasedCriticalSection::CHold hold(lock);
            ++nCounter;
        }
        ++nOwnerTakes;
        const int nAskedSoFar = nAsked.load();
        if (nAskedSoFar < REVOCATIONS && nRevoked.load() == nAskedSoFar && lock.IsBiasedToCaller())
            nAsked.store(nAskedSoFar + 1);
    }
    revoker.join();
    EXPECT_EQ(nCounter, nOwnerTakes + REVOCATIONS);
}

TEST(BiasedCriticalSectionTest, IsHeldByCallerFollowsEveryHold)
{
    struct HOLD_CASE {
        const char* pszName;
        std::uint32_t nTakesBefore;  // alone, before the hold: a full run biases the lock
    };
    const HOLD_CASE cases[] = {
        {"plain hold", 0},
        {"biased hold", CBiasedCriticalSection::BIAS_FIRST_RUN},
    };
    for (const HOLD_CASE& row : cases) {
        SCOPED_TRACE(row.pszName);
        CBiasedCriticalSection lock;
        TakeAlone(lock, row.nTakesBefore);
        EXPECT_FALSE(lock.IsHeldByCaller()) << "before the hold";
        {
            const CBiasedCriticalSection::CHold hold(lock);
            EXPECT_TRUE(lock.IsHeldByCaller()) << "in the hold";
            lock.Lock();
            EXPECT_TRUE(lock.IsHeldByCaller()) << "in a take within the hold";
            lock.Unlock();
            EXPECT_TRUE(lock.IsHeldByCaller()) << "after the inner leave";
            bool bOtherHolds = true;
            std::thread([&] { bOtherHolds = lock.IsHeldByCaller(); }).join();
            EXPECT_FALSE(bOtherHolds) << "another thread asked";
        }
        EXPECT_FALSE(lock.IsHeldByCaller()) << "after the last leave";
    }
}

TEST(BiasedCriticalSectionTest, OtherThreadWaitsForTheBiasedHolderAndTakesTheBiasAway)
{
    CBiasedCriticalSection lock;
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN + 1);
    EXPECT_EQ(lock.IsBiasedToCaller(), CBiasedCriticalSection::CanBias());

    lock.Lock();
    lock.Lock();
    std::string strOrder;
    std::atomic<bool> bWaiting{false};
    std::thread other([&] {
        bWaiting = true;
        const CLockGuard guard(lock);
        strOrder += "other ";
    });
    while (!bWaiting)
        std::this_thread::yield();
    strOrder += "first-leave ";
    lock.Unlock();
    strOrder += "second-leave ";
    lock.Unlock();
    other.join();
    EXPECT_EQ(strOrder, "first-leave second-leave other ");
    EXPECT_FALSE(lock.IsBiasedToCaller());

    // The former owner now takes the plain lock, and excludes as before.
    lock.Lock();
    std::thread third([&] {
        const CLockGuard guard(lock);
        strOrder += "third ";
    });
    strOrder += "owner ";
    lock.Unlock();
    third.join();
    EXPECT_EQ(strOrder, "first-leave second-leave other owner third ");
}

// A thread that holds the lock through its bias and takes it again after
// another thread has withdrawn the bias (and now waits for it) is still the
// holder: its take must neither wait for the waiter nor let it in.
TEST(BiasedCriticalSectionTest, BiasedHolderTakesAgainAfterItsBiasIsWithdrawn)
{
    CBiasedCriticalSection lock;
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN + 1);
    if (!CBiasedCriticalSection::CanBias())
        GTEST_SKIP() << "this process cannot bias a lock";

    lock.Lock();
    std::string strOrder;
    std::thread other([&] {
        const CLockGuard guard(lock);
        strOrder += "other ";
    });
    while (lock.IsBiasedToCaller())
        std::this_thread::yield();
    EXPECT_TRUE(lock.IsHeldByCaller());
    lock.Lock();
    strOrder += "again ";
    lock.Unlock();
    strOrder += "inner-leave ";
    lock.Unlock();
    other.join();
    EXPECT_EQ(strOrder, "again inner-leave other ");
}

TEST(BiasedCriticalSectionTest, BiasReturnsOnlyToTheThreadThatFirstEarnedIt)
{
    CBiasedCriticalSection lock;
    TakeAlone(lock, CBiasedCriticalSection::BIAS_FIRST_RUN + 1);
    // Another thread's run, longer than the doubled run a revocation asks
    // for, takes the bias away and does not earn it.
    bool bOtherBiased = true;
    std::thread other([&] {
        TakeAlone(lock, 4 * CBiasedCriticalSection::BIAS_FIRST_RUN);
        bOtherBiased = lock.IsBiasedToCaller();
    });
    other.join();
    EXPECT_FALSE(bOtherBiased);
    EXPECT_FALSE(lock.IsBiasedToCaller());
    TakeAlone(lock, 2 * CBiasedCriticalSection::BIAS_FIRST_RUN);
    EXPECT_EQ(lock.IsBiasedToCaller(), CBiasedCriticalSection::CanBias());
}

// Threads increment one counter under the lock, held as the automation
// object holds it (CHold) and re-entered (CLockGuard, whose leave finds out
// how the lock is held), reading it and writing it back with a yield now
// and then in between: a lost increment shows in the total. nBurst is the
// takes a thread makes before it lets the next one go.
struct SHARED_COUNTER_CASE {
    const char* pszName;
    int nThreads;
    int nBursts;
    int nBurst;
    bool bInTurn;
};

TEST(BiasedCriticalSectionTest, ExcludesWhileOwnershipMovesBetweenThreads)
{
    const SHARED_COUNTER_CASE cases[] = {
        // Each of the first thread's bursts is long enough to bias the lock
        // to it until the doubling run outgrows it, so the next thread
        // revokes it.
        {"bursts in turn", 3, 12, 3000, true},
        // Free for all: revocations race with biased takes.
        {"free for all", 4, 40, 700, false},
    };
    for (const SHARED_COUNTER_CASE& row : cases) {
        SCOPED_TRACE(row.pszName);
        CBiasedCriticalSection lock;
        long nCounter = 0;
        std::atomic<int> nTurn{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < row.nThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int b = 0; b < row.nBursts; ++b) {
                    const int nMine = b * row.nThreads + t;
                    while (row.bInTurn && nTurn.load() != nMine)
                        std::this_thread::yield();
                    for (int i = 0; i < row.nBurst; ++i) {
                        const CBiasedCriticalSection::CHold outer(lock);
                        const CLockGuard inner(lock);
                        const long nSeen = nCounter;
                        if (i % 64 == 0)
                            std::this_thread::yield();
                        nCounter = nSeen + 1;
                    }
                    nTurn.store(nMine + 1);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(nCounter, static_cast<long>(row.nThreads) * row.nBursts * row.nBurst);
    }
}

#if FORMULA_ASSERTIONS
// A leave by a thread that does not hold the lock would corrupt it for every
// holder after; an assertions build stops there, through the biased path and
// the plain one alike.
TEST(BiasedCriticalSectionDeathTest, LeaveWithoutAHoldStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct LEAVE_CASE {
        const char* pszName;
        std::uint32_t nTakesBefore;
        void (*pfnLeave)(CBiasedCriticalSection& lock);
    };
    const LEAVE_CASE cases[] = {
        {"Unlock, never taken", 0, [](CBiasedCriticalSection& lock) { lock.Unlock(); }},
        {"Unlock, biased", CBiasedCriticalSection::BIAS_FIRST_RUN, [](CBiasedCriticalSection& lock) { lock.Unlock(); }},
        {"Leave of a biased hold, biased", CBiasedCriticalSection::BIAS_FIRST_RUN,
         [](CBiasedCriticalSection& lock) { lock.Leave(CBiasedCriticalSection::HOLD_BIASED); }},
        {"Leave of a plain hold, never taken", 0,
         [](CBiasedCriticalSection& lock) { lock.Leave(CBiasedCriticalSection::HOLD_OTHER); }},
    };
    for (const LEAVE_CASE& row : cases) {
        SCOPED_TRACE(row.pszName);
        CBiasedCriticalSection lock;
        TakeAlone(lock, row.nTakesBefore);
        EXPECT_DEATH(row.pfnLeave(lock), "assertion failed: IsHeldByCaller\\(\\)");
    }
}
#endif

}  // namespace

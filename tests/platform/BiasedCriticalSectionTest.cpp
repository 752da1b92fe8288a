#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/BiasedCriticalSection.h"

namespace {

// Takes and leaves the lock often enough, alone, to bias it to the caller.
void TakeAlone(CBiasedCriticalSection& lock, std::uint32_t nTakes)
{
    for (std::uint32_t i = 0; i < nTakes; ++i) {
        const CLockGuard guard(lock);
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
// object holds it and re-entered, reading it and writing it back with a
// yield now and then in between: a lost increment shows in the total. nBurst is the takes a thread makes before it lets the
// next one go (0: none waits for another).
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

}  // namespace

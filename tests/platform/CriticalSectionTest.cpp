/*
 * Tests for a recursive lock, used through CCriticalSection with CLockGuard and through the
 * CRITICAL_SECTION functions. The tests check that other threads are kept out, that the owner can
 * take the lock again, that waiters get in only after the last leave, that a lock made held counts
 * as one take, and that IsHeldByCaller answers for the asking thread only. The order tests record
 * events in a plain std::string. Each append happens while the lock is held, so the lock itself
 * orders the appends and the final text shows which thread got in when.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/CriticalSection.h"

namespace {

TEST(CriticalSectionTest, ExcludesOtherThreads)
{
    // Each thread reads, yields and writes back under the (re-entered) lock; an
    // increment lost to an interleaving would show in the total.
    CCriticalSection lock;
    // A plain int, so only the lock orders these reads and writes. The yield between the read and
    // the write widens the window in which an unguarded thread would overwrite another thread's
    // increment.
    int nCounter = 0;
    constexpr int THREAD_COUNT = 4;
    constexpr int INCREMENTS = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREAD_COUNT; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < INCREMENTS; ++i) {
                CLockGuard outer(lock);
                // The owner takes the lock a second time here; if re-entry blocked, this thread
                // would hang. The guards leave in reverse order, so the outer take still holds the
                // lock after the inner one is left.
                CLockGuard inner(lock);
                const int nSeen = nCounter;
                std::this_thread::yield();
                nCounter = nSeen + 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // With 4 threads of 2000 increments each, any lost update leaves the total below 8000.
    EXPECT_EQ(nCounter, THREAD_COUNT * INCREMENTS);
}

TEST(CriticalSectionTest, OwnerEntersAgainAndOthersWaitForTheLastLeave)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // Entered twice, so it takes two leaves before another thread can get in.
    EnterCriticalSection(&section);

    std::string strOrder;
    std::atomic<bool> bWaiting{false};
    std::thread waiter([&] {
        // The flag is set before the enter, so the main thread knows only that the waiter has
        // started, not that it is blocked. The expected order holds either way, because the waiter
        // cannot enter before the second leave.
        bWaiting = true;
        EnterCriticalSection(&section);
        strOrder += "waiter ";
        LeaveCriticalSection(&section);
    });
    while (!bWaiting)
        std::this_thread::yield();
    strOrder += "first-leave ";
    LeaveCriticalSection(&section);
    strOrder += "second-leave ";
    // Only this last leave frees the section; the waiter's append can come no earlier.
    LeaveCriticalSection(&section);
    waiter.join();
    // Deleted only after the join, because the waiter uses the section until it leaves.
    DeleteCriticalSection(&section);
    EXPECT_EQ(strOrder, "first-leave second-leave waiter ");
}

TEST(CriticalSectionTest, LockOwnerEntersAgainAndOthersWaitForTheLastLeave)
{
    // Two waiters, so that the first one woken must pass the wait on to the
    // second when it leaves.
    CCriticalSection lock;
    lock.Lock();
    lock.Lock();
    std::string strOrder;
    std::atomic<int> nWaiting{0};
    std::vector<std::thread> waiters;
    // Both waiters append the same word, so the expected text is the same whichever of them gets
    // in first.
    for (int t = 0; t < 2; ++t) {
        waiters.emplace_back([&] {
            ++nWaiting;
            CLockGuard guard(lock);
            strOrder += "waiter ";
        });
    }
    while (nWaiting < 2)
        std::this_thread::yield();
    strOrder += "first-leave ";
    lock.Unlock();
    strOrder += "second-leave ";
    lock.Unlock();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(strOrder, "first-leave second-leave waiter waiter ");
}

TEST(CriticalSectionTest, LockMadeHeldIsTheCreatorsUntilItLeavesAsOftenAsItTook)
{
    // The construction counts as one take: a waiter gets the lock only after
    // the creator's own take is left and the construction's too.
    CCriticalSection lock(LOCK_CREATOR_HOLDS);
    // Together with the construction this makes two takes, and so two leaves are needed.
    lock.Lock();
    std::string strOrder;
    std::atomic<bool> bWaiting{false};
    std::thread waiter([&] {
        bWaiting = true;
        CLockGuard guard(lock);
        strOrder += "waiter ";
    });
    while (!bWaiting)
        std::this_thread::yield();
    strOrder += "take-left ";
    lock.Unlock();
    strOrder += "construction-left ";
    lock.Unlock();
    waiter.join();
    EXPECT_EQ(strOrder, "take-left construction-left waiter ");
}

TEST(CriticalSectionTest, IsHeldByCallerFromTheFirstTakeToTheLastLeave)
{
    CCriticalSection lock;
    EXPECT_FALSE(lock.IsHeldByCaller()) << "before the first take";
    lock.Lock();
    EXPECT_TRUE(lock.IsHeldByCaller()) << "after the first take";
    lock.Lock();
    lock.Unlock();
    EXPECT_TRUE(lock.IsHeldByCaller()) << "after the inner leave";
    bool bOtherHolds = true;
    // The lock is still held here by the main thread, yet the other thread gets false: the answer
    // is about the calling thread.
    std::thread([&] { bOtherHolds = lock.IsHeldByCaller(); }).join();
    EXPECT_FALSE(bOtherHolds) << "another thread asked";
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeldByCaller()) << "after the last leave";

    // Made held, the lock counts as taken by the constructing thread from the start, with no Lock
    // call.
    CCriticalSection made(LOCK_CREATOR_HOLDS);
    EXPECT_TRUE(made.IsHeldByCaller()) << "made held";
    made.Unlock();
    EXPECT_FALSE(made.IsHeldByCaller()) << "made held, then left";
}

#if FORMULA_ASSERTIONS
// A leave by a thread that does not hold the lock would free it under its
// holder; an assertions build stops there.
TEST(CriticalSectionDeathTest, LeaveWithoutAHoldStops)
{
    // The threadsafe style runs each death statement in a freshly started process, as needed here
    // because threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CCriticalSection never;
    // The parentheses are escaped because the expected message is read as a regular expression.
    EXPECT_DEATH(never.Unlock(), "assertion failed: IsHeldByCaller\\(\\)") << "never taken";
    CCriticalSection other;
    std::atomic<bool> bTaken{false};
    std::atomic<bool> bTestDone{false};
    std::thread holder([&] {
        other.Lock();
        bTaken = true;
        // The holder keeps the lock until the test is done, so the Unlock below is made while
        // another thread holds it.
        while (!bTestDone)
            std::this_thread::yield();
        other.Unlock();
    });
    while (!bTaken)
        std::this_thread::yield();
    EXPECT_DEATH(other.Unlock(), "assertion failed: IsHeldByCaller\\(\\)") << "held by another thread";
    // Lets the holder leave the lock and finish, so the join can return.
    bTestDone = true;
    holder.join();
}
#endif

}  // namespace

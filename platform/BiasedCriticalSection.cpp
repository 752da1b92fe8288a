// The slow paths of CBiasedCriticalSection: the plain lock, the bias given
// after a long run of one thread's takes, and its revocation.
#include "platform/BiasedCriticalSection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>
#if defined(__NR_membarrier)
#include <linux/membarrier.h>
#endif

namespace {

#if defined(__NR_membarrier)
long Membarrier(int nCommand)
{
    return syscall(__NR_membarrier, nCommand, 0, 0);
}
#endif

// Registers the process for the barrier that revocations use; false when
// the kernel has none.
bool RegisterForBias()
{
#if defined(__NR_membarrier)
    const long nCommands = Membarrier(MEMBARRIER_CMD_QUERY);
    constexpr long NEEDED = MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;
    return nCommands > 0 && (nCommands & NEEDED) == NEEDED &&
           Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#else
    return false;
#endif
}

// The calling thread's own full barrier, around the system call; the call
// is one too. The thread sanitizer models no fence (gcc warns of each), and
// the order this one gives is not one it checks (the header's step 3).
void FullBarrier()
{
#if !FORMULA_THREAD_SANITIZER
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// Makes every running thread of the process pass a full memory barrier.
void BarrierOnEveryThread()
{
#if defined(__NR_membarrier)
    FullBarrier();
    // The registration is the process's from CanBias on (a fork's child
    // keeps it); the global barrier, slower, needs none.
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 && Membarrier(MEMBARRIER_CMD_GLOBAL) != 0)
        std::terminate();  // no bias is ever given without a barrier to revoke it
    FullBarrier();
#endif
}

}  // namespace

bool CBiasedCriticalSection::CanBias()
{
    static const bool s_bCan = RegisterForBias();
    return s_bCan;
}

void CBiasedCriticalSection::LockOther(const void* pSelf)
{
    if (m_pOwner.load(std::memory_order_relaxed) == pSelf) {
        FORMULA_ASSERT(m_nDepth > 0);
        ++m_nDepth;
        return;
    }
    // Step 5: a biased hold whose bias was withdrawn meanwhile. Its revoker
    // waits for it to end, and only this thread could have announced it.
    if (m_pBiasable.load(std::memory_order_relaxed) == pSelf) {
        const std::int32_t nIn = m_nBiasedIn.load(std::memory_order_relaxed);
        if (nIn != 0) {
            m_nBiasedIn.store(nIn + 1, std::memory_order_relaxed);
            return;
        }
    }
    LockPlain(pSelf);
}

void CBiasedCriticalSection::UnlockOwned()
{
    FORMULA_ASSERT(m_nDepth > 0 && m_plain.IsHeldByCaller());
    if (--m_nDepth > 0)
        return;
    m_pOwner.store(nullptr, std::memory_order_relaxed);
    UnlockPlain();
}

void CBiasedCriticalSection::LockPlain(const void* pSelf)
{
    m_plain.Lock();
    if (m_pBiased.load(std::memory_order_relaxed) != nullptr)
        Revoke();
    FORMULA_ASSERT(m_nDepth == 0);
    m_pOwner.store(pSelf, std::memory_order_relaxed);
    m_nDepth = 1;
    if (m_pRunner != pSelf) {
        m_pRunner = pSelf;
        m_nRun = 0;
    }
    if (m_nRun < m_nBiasAfter)
        ++m_nRun;
}

// Step 2: the bias goes to the holder of the plain lock, at the end of its run.
void CBiasedCriticalSection::UnlockPlain()
{
    FORMULA_ASSERT(m_plain.IsHeldByCaller() && m_pBiased.load(std::memory_order_relaxed) == nullptr);
    const void* const pBiasable = m_pBiasable.load(std::memory_order_relaxed);
    if (m_nRun >= m_nBiasAfter && (pBiasable == nullptr || pBiasable == m_pRunner) && CanBias()) {
        m_pBiasable.store(m_pRunner, std::memory_order_relaxed);
        m_pBiased.store(m_pRunner, std::memory_order_relaxed);
        m_nRun = 0;
    }
    m_plain.Unlock();
}

// Steps 3, 4 and 7.
void CBiasedCriticalSection::Revoke()
{
    FORMULA_ASSERT(m_plain.IsHeldByCaller());
    m_pBiased.store(nullptr, std::memory_order_relaxed);
    BarrierOnEveryThread();
    // The biased thread is now either in, announced, or will see its bias
    // gone; the lock is the plain one once it is out. Its leave is a plain
    // store that wakes nobody, so the announcement is looked at again: at
    // once at first, then at growing intervals.
    auto delay = std::chrono::microseconds(1);
    for (std::uint32_t nLooks = 0; m_nBiasedIn.load(std::memory_order_acquire) != 0; ++nLooks) {
        if (nLooks < REVOKE_YIELDS) {
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, REVOKE_LONGEST_DELAY);
    }
    m_nBiasAfter = std::min(m_nBiasAfter * 2, BIAS_LONGEST_RUN);
}

// Critical sections over std::recursive_mutex: the section owns its mutex from
// InitializeCriticalSection to DeleteCriticalSection. And the slow path of
// CCriticalSection, the wait for a lock another thread holds.
#include <memory>
#include <mutex>

#include "platform/CriticalSection.h"
#include "platform/Platform.h"

// Marks the lock as waited for while taking it, so that the holder's leave
// wakes a waiter; a woken thread marks it again, since others may still wait.
void CCriticalSection::LockContended()
{
    while (m_nState.exchange(LOCK_WAITED, std::memory_order_acquire) != LOCK_FREE)
        m_nState.wait(LOCK_WAITED, std::memory_order_relaxed);
}

namespace {

std::recursive_mutex& MutexOf(CRITICAL_SECTION* pcs)
{
    return *static_cast<std::recursive_mutex*>(pcs->pLock);
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* pcs)
{
    pcs->pLock = std::make_unique<std::recursive_mutex>().release();
}

void EnterCriticalSection(CRITICAL_SECTION* pcs)
{
    MutexOf(pcs).lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* pcs)
{
    MutexOf(pcs).unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* pcs)
{
    std::unique_ptr<std::recursive_mutex> pOwned(static_cast<std::recursive_mutex*>(pcs->pLock));
    pcs->pLock = nullptr;
}

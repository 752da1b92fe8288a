// Critical sections over std::recursive_mutex: the section owns its mutex from
// InitializeCriticalSection to DeleteCriticalSection.
#include <memory>
#include <mutex>

#include "platform/Platform.h"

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

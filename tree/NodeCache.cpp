#include "tree/NodeCache.h"

#include <cstdint>
#include <new>

#include "platform/Platform.h"

namespace {

// Off under a sanitizer, and where a thread's end may not run this module's
// code to give its blocks back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool NODE_CACHE_ON = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool NODE_CACHE_ON = false;
#else
constexpr bool NODE_CACHE_ON = PLATFORM_THREAD_EXIT_CODE;
#endif
#else
constexpr bool NODE_CACHE_ON = PLATFORM_THREAD_EXIT_CODE;
#endif

constexpr std::size_t NODE_CACHE_STEP = 16;
constexpr std::size_t NODE_CACHE_SIZES = 4;      // 16, 32, 48 and 64 bytes
constexpr std::uint32_t NODE_CACHE_DEPTH = 32;   // freed blocks kept per size

struct FREED_BLOCK {
    FREED_BLOCK* pNext;
};

// One thread's freed blocks. Plain data, so that reaching it costs no call;
// the release at the thread's end is armed by the first block it keeps.
struct THREAD_BLOCKS {
    FREED_BLOCK* pFirst[NODE_CACHE_SIZES];
    std::uint32_t nCount[NODE_CACHE_SIZES];
    bool bKeeping;  // the release below is armed and has not run: a freed block may be kept
    bool bGone;     // released: a node freed later on the thread (by a static object destroyed at exit) goes to the heap
};

thread_local THREAD_BLOCKS t_blocks = {};

// Gives the thread's blocks back to the heap when the thread ends.
class CReleaseAtExit {
public:
    ~CReleaseAtExit()
    {
        for (FREED_BLOCK*& pFirst : t_blocks.pFirst) {
            while (pFirst) {
                FREED_BLOCK* pBlock = pFirst;
                pFirst = pBlock->pNext;
                ::operator delete(pBlock);
            }
        }
        t_blocks.bKeeping = false;
        t_blocks.bGone = true;
    }
    void Arm() { t_blocks.bKeeping = true; }
};

thread_local CReleaseAtExit t_release;

// The step of a size; NODE_CACHE_SIZES and beyond for sizes not kept (a
// size of 0 too, which wraps round to the largest).
std::size_t StepOf(std::size_t nSize)
{
    return (nSize - 1) / NODE_CACHE_STEP;
}

}  // namespace

void* CNodeCache::Allocate(std::size_t nSize)
{
    const std::size_t nStep = StepOf(nSize);
    if (!NODE_CACHE_ON || nStep >= NODE_CACHE_SIZES)
        return ::operator new(nSize);
    THREAD_BLOCKS& blocks = t_blocks;
    if (FREED_BLOCK* pBlock = blocks.pFirst[nStep]) {
        blocks.pFirst[nStep] = pBlock->pNext;
        --blocks.nCount[nStep];
        return pBlock;
    }
    return ::operator new((nStep + 1) * NODE_CACHE_STEP);
}

// The block goes on the thread's list when the list may keep it; the first
// block a thread keeps, and every block it cannot keep, take the call below.
void CNodeCache::Free(void* p, std::size_t nSize) noexcept
{
    const std::size_t nStep = StepOf(nSize);
    THREAD_BLOCKS& blocks = t_blocks;
    if (NODE_CACHE_ON && nStep < NODE_CACHE_SIZES && blocks.bKeeping && blocks.nCount[nStep] < NODE_CACHE_DEPTH &&
        p) [[likely]] {
        auto* pBlock = static_cast<FREED_BLOCK*>(p);
        pBlock->pNext = blocks.pFirst[nStep];
        blocks.pFirst[nStep] = pBlock;
        ++blocks.nCount[nStep];
        return;
    }
    FreeUnkept(p, nSize);
}

void CNodeCache::FreeUnkept(void* p, std::size_t nSize) noexcept
{
    const std::size_t nStep = StepOf(nSize);
    THREAD_BLOCKS& blocks = t_blocks;
    if (NODE_CACHE_ON && p && nStep < NODE_CACHE_SIZES && !blocks.bGone &&
        blocks.nCount[nStep] < NODE_CACHE_DEPTH) {
        t_release.Arm();
        auto* pBlock = static_cast<FREED_BLOCK*>(p);
        pBlock->pNext = blocks.pFirst[nStep];
        blocks.pFirst[nStep] = pBlock;
        ++blocks.nCount[nStep];
        return;
    }
    ::operator delete(p);
}

/*
 * Holds each thread's freed-block lists and the slow paths of CNodeCache. The first block a thread
 * keeps arms a thread_local release object, whose destructor returns every kept block to the heap
 * and marks the thread gone so later frees bypass the lists.
 */
#include "tree/NodeCache.h"

#include <new>

constinit thread_local CNodeCache::THREAD_BLOCKS CNodeCache::t_blocks = {};

// Gives the thread's blocks back to the heap when the thread ends.
class CNodeCacheRelease {
public:
    ~CNodeCacheRelease()
    {
        CNodeCache::THREAD_BLOCKS& blocks = CNodeCache::t_blocks;
        for (CNodeCache::FREED_BLOCK*& pFirst : blocks.pFirst) {
            while (pFirst) {
                CNodeCache::FREED_BLOCK* pBlock = pFirst;
                pFirst = pBlock->pNext;
                ::operator delete(pBlock);
            }
        }
        blocks.bKeeping = false;
        // A block freed after this would sit on a list nothing releases, so FreeUnkept sends it to
        // the heap.
        blocks.bGone = true;
    }
    void Arm() { CNodeCache::t_blocks.bKeeping = true; }
};

namespace {

thread_local CNodeCacheRelease t_release;

}  // namespace

void* CNodeCache::AllocateFresh(std::size_t nSize)
{
    const std::size_t nStep = StepOf(nSize);
    if (!NODE_CACHE_ON || nStep >= NODE_CACHE_SIZES)
        return ::operator new(nSize);
    // A 40-byte node (step 2) takes 48 bytes, so the block can later serve any node of that step.
    return ::operator new((nStep + 1) * NODE_CACHE_STEP);
}

void CNodeCache::FreeUnkept(void* p, std::size_t nSize) noexcept
{
    const std::size_t nStep = StepOf(nSize);
    THREAD_BLOCKS& blocks = t_blocks;
    if (NODE_CACHE_ON && p && nStep < NODE_CACHE_SIZES && !blocks.bGone &&
        blocks.nCount[nStep] < NODE_CACHE_DEPTH) {
        // Using t_release constructs it on this thread, so its destructor runs at the thread's
        // end; Arm then lets Free keep blocks inline.
        t_release.Arm();
        auto* pBlock = static_cast<FREED_BLOCK*>(p);
        pBlock->pNext = blocks.pFirst[nStep];
        blocks.pFirst[nStep] = pBlock;
        ++blocks.nCount[nStep];
        return;
    }
    ::operator delete(p);
}

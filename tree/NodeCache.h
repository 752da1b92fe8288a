// The memory of expression nodes, recycled per thread.
//
// A compile makes a node for every name, number and word of its text, and the
// next compile frees them all when it replaces the tree; the general heap
// spends more on each of those small blocks than the rest of making the node.
// So each thread keeps a few freed blocks of each small size (16 to 64 bytes,
// in steps of 16) and hands them out again; beyond that many, and for larger
// nodes, the heap is used directly. A block of a small size is always taken
// from the heap at its step's full size, so any thread may keep it for any
// node of that step. A thread's blocks go back to the heap when it ends.
// Builds with a sanitizer use the heap alone, so that it sees every node's
// life, and so does Windows, where a thread's end cannot be relied on to run
// the code of a DLL that may be gone.
//
// Taking a kept block and keeping a freed one are inline, a few loads and
// stores on the thread's lists; everything else is a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

// Whether freed blocks are kept: off under a sanitizer, and where a thread's
// end may not run this module's code to give its blocks back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool NODE_CACHE_ON = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool NODE_CACHE_ON = false;
#else
inline constexpr bool NODE_CACHE_ON = PLATFORM_THREAD_EXIT_CODE;
#endif
#else
inline constexpr bool NODE_CACHE_ON = PLATFORM_THREAD_EXIT_CODE;
#endif

inline constexpr std::size_t NODE_CACHE_STEP = 16;
inline constexpr std::size_t NODE_CACHE_SIZES = 4;     // 16, 32, 48 and 64 bytes
inline constexpr std::uint32_t NODE_CACHE_DEPTH = 32;  // freed blocks kept per size

class CNodeCache {
public:
    // Memory for a node of nSize bytes (never null: throws std::bad_alloc).
    static void* Allocate(std::size_t nSize)
    {
        const std::size_t nStep = StepOf(nSize);
        if (NODE_CACHE_ON && nStep < NODE_CACHE_SIZES) {
            THREAD_BLOCKS& blocks = t_blocks;
            if (FREED_BLOCK* pBlock = blocks.pFirst[nStep]) [[likely]] {
                blocks.pFirst[nStep] = pBlock->pNext;
                --blocks.nCount[nStep];
                return pBlock;
            }
        }
        return AllocateFresh(nSize);
    }
    // Takes back the memory Allocate gave for nSize bytes, on any thread. The
    // block goes on the thread's list when the list may keep it; the first
    // block a thread keeps, and every block it cannot keep, take a call.
    static void Free(void* p, std::size_t nSize) noexcept
    {
        const std::size_t nStep = StepOf(nSize);
        if (NODE_CACHE_ON && nStep < NODE_CACHE_SIZES) {
            THREAD_BLOCKS& blocks = t_blocks;
            if (blocks.bKeeping && blocks.nCount[nStep] < NODE_CACHE_DEPTH && p) [[likely]] {
                auto* pBlock = static_cast<FREED_BLOCK*>(p);
                pBlock->pNext = blocks.pFirst[nStep];
                blocks.pFirst[nStep] = pBlock;
                ++blocks.nCount[nStep];
                return;
            }
        }
        FreeUnkept(p, nSize);
    }

private:
    struct FREED_BLOCK {
        FREED_BLOCK* pNext;
    };
    // One thread's freed blocks. Plain data with a constant initializer, so
    // that reaching it costs no call; the release at the thread's end is
    // armed by the first block it keeps.
    struct THREAD_BLOCKS {
        FREED_BLOCK* pFirst[NODE_CACHE_SIZES];
        std::uint32_t nCount[NODE_CACHE_SIZES];
        bool bKeeping;  // the release is armed and has not run: a freed block may be kept
        bool bGone;     // released: a node freed later on the thread (by a static object destroyed at exit) goes to the heap
    };
    friend class CNodeCacheRelease;

    // The step of a size; NODE_CACHE_SIZES and beyond for sizes not kept (a
    // size of 0 too, which wraps round to the largest).
    static std::size_t StepOf(std::size_t nSize) { return (nSize - 1) / NODE_CACHE_STEP; }
    // Allocate when the thread keeps no block of that size.
    [[gnu::noinline]] static void* AllocateFresh(std::size_t nSize);
    // Free of a block the thread's list does not take as it stands.
    [[gnu::noinline]] static void FreeUnkept(void* p, std::size_t nSize) noexcept;

    static constinit thread_local THREAD_BLOCKS t_blocks;
};

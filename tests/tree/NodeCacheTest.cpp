// The node cache hands out blocks that hold what was asked for, whichever
// size of the same step freed them before and whichever thread freed them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tree/NodeCache.h"

namespace {

TEST(NodeCache, BlocksHoldTheirSizeWhoeverFreedThem)
{
    struct Case {
        std::size_t nFreed;  // a block of this size is freed first (0: none)
        std::size_t nAsked;  // then this size is asked for
    };
    const Case cases[] = {
        {0, 1},   {1, 16},  {16, 16}, {17, 32}, {33, 48},  {40, 48},
        {48, 40}, {49, 64}, {64, 64}, {65, 80}, {24, 200}, {200, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("freed " + std::to_string(c.nFreed) + ", asked " + std::to_string(c.nAsked));
        if (c.nFreed != 0)
            CNodeCache::Free(CNodeCache::Allocate(c.nFreed), c.nFreed);
        void* p = CNodeCache::Allocate(c.nAsked);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(malloc_usable_size(p), c.nAsked);
        std::memset(p, 0x5a, c.nAsked);
        CNodeCache::Free(p, c.nAsked);
    }
}

// Blocks made on one thread and freed on another are kept there and handed
// out whole; more blocks than a thread keeps go back to the heap.
TEST(NodeCache, BlocksCrossThreads)
{
    constexpr std::size_t BLOCKS = 200;
    for (const std::size_t nSize : {8u, 40u, 64u, 96u}) {
        SCOPED_TRACE("size " + std::to_string(nSize));
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < BLOCKS; ++i) {
            blocks.push_back(CNodeCache::Allocate(nSize));
            std::memset(blocks.back(), static_cast<int>(i & 0xff), nSize);
        }
        std::size_t nIntact = 0;
        std::thread other([&] {
            for (std::size_t i = 0; i < BLOCKS; ++i) {
                const auto* pBytes = static_cast<const unsigned char*>(blocks[i]);
                if (std::size_t{pBytes[0]} == (i & 0xff) && std::size_t{pBytes[nSize - 1]} == (i & 0xff))
                    ++nIntact;
                CNodeCache::Free(blocks[i], nSize);
            }
            for (std::size_t i = 0; i < BLOCKS; ++i) {
                void* p = CNodeCache::Allocate(nSize);
                std::memset(p, 0x33, nSize);
                CNodeCache::Free(p, nSize);
            }
        });
        other.join();
        EXPECT_EQ(nIntact, BLOCKS);
    }
}

}  // namespace

#include "platform/LargeBlock.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__linux__)
constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;
#endif

}  // namespace

// The advice is only a hint: where the kernel gives no huge pages, the block
// is ordinary memory all the same.
void* AllocateLargeBlock(std::size_t nBytes)
{
    if (nBytes == 0)
        nBytes = 1;
#if defined(__linux__)
    if (nBytes >= LARGE_PAGE_BYTES) {
        const std::size_t nRounded = (nBytes + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
        void* const pBlock = std::aligned_alloc(LARGE_PAGE_BYTES, nRounded);
        if (!pBlock)
            throw std::bad_alloc();
        madvise(pBlock, nRounded, MADV_HUGEPAGE);
        return pBlock;
    }
#endif
    void* const pBlock = std::malloc(nBytes);
    if (!pBlock)
        throw std::bad_alloc();
    return pBlock;
}

void FreeLargeBlock(void* pBlock) noexcept
{
    std::free(pBlock);
}

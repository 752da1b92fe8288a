// Storage for a large array that is filled as soon as it is made (the cells
// of a long range). On Linux a block of a few megabytes or more is aligned to
// and advised for huge pages, so that filling tens of megabytes of fresh
// memory takes dozens of page faults instead of thousands; elsewhere, and for
// smaller blocks, it is ordinary heap. Either way the C library's allocator
// hands it out, so the heap's own counts include it.
#pragma once

#include <cstddef>

// nBytes of uninitialized storage, aligned for any object; throws
// std::bad_alloc when there is none.
void* AllocateLargeBlock(std::size_t nBytes);
// Frees what AllocateLargeBlock gave; null is ignored.
void FreeLargeBlock(void* pBlock) noexcept;

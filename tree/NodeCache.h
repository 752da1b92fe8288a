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
#pragma once

#include <cstddef>

class CNodeCache {
public:
    // Memory for a node of nSize bytes (never null: throws std::bad_alloc).
    static void* Allocate(std::size_t nSize);
    // Takes back the memory Allocate gave for nSize bytes, on any thread.
    static void Free(void* p, std::size_t nSize) noexcept;

private:
    // Free of a block the thread's list does not take as it stands.
    [[gnu::noinline]] static void FreeUnkept(void* p, std::size_t nSize) noexcept;
};

// How much memory the process's heap has handed out, for the benchmarks'
// bytes-per-cell figures. Linux only: the benchmarks are not built elsewhere.
#pragma once

#include <cstddef>

// Bytes allocated and not yet freed, as the C library's allocator counts them
// (0 where the allocator does not count, as under the sanitizers).
std::size_t HeapBytesInUse();

// The process-wide count of live engines and server locks. Every engine,
// scratch engines included, counts while it lives; a client's LockServer
// counts too. The server may be unloaded only while the count is zero.
// Clients on several threads create and release engines at once, so the
// count is atomic.
#pragma once

#include <atomic>
#include <cstdint>

class CObjectCount {
public:
    static void Lock() { s_nCount.fetch_add(1, std::memory_order_relaxed); }
    static void Unlock() { s_nCount.fetch_sub(1, std::memory_order_acq_rel); }
    static bool IsZero() { return s_nCount.load(std::memory_order_acquire) == 0; }
    static std::int32_t Get() { return s_nCount.load(std::memory_order_acquire); }

private:
    static inline std::atomic<std::int32_t> s_nCount{0};
};

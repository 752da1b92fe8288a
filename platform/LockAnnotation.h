// What ThreadSanitizer is told about a lock the project builds itself.
//
// The sanitizer knows the C library's mutexes; a lock made of atomics is to
// it only atomics. Announced through these, such a lock is a mutex in its
// reports (which locks a racing thread held), and the sanitizer checks how it
// is used: two threads holding it at once ("double lock"), a leave by a
// thread that does not hold it, a lock destroyed while held.
//
// Only who holds the lock is announced, never an ordering: the
// synchronisation the annotations would carry is switched off around them.
// The order between one hold and the next is then the one the lock's own
// atomics give, and the sanitizer checks it like any other code: a missing
// release or acquire in the lock shows as a race on the data it guards,
// where a mutex annotation would have supplied the order and hidden the
// fault. Other builds compile these to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define FORMULA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FORMULA_THREAD_SANITIZER 1
#endif
#endif
#ifndef FORMULA_THREAD_SANITIZER
#define FORMULA_THREAD_SANITIZER 0
#endif

#if FORMULA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>

// The sanitizer's dynamic annotations: while sync is ignored, the thread
// neither acquires nor releases anything.
extern "C" void AnnotateIgnoreSyncBegin(const char* pszFile, int nLine);
extern "C" void AnnotateIgnoreSyncEnd(const char* pszFile, int nLine);
#endif

// pLock is any address that stands for one lock while it lives, and that the
// lock's atomics do not use (the sanitizer keys both by address).
class CLockAnnotation {
public:
#if FORMULA_THREAD_SANITIZER
    static void Created(void* pLock) { __tsan_mutex_create(pLock, __tsan_mutex_write_reentrant); }
    static void Destroyed(void* pLock) { __tsan_mutex_destroy(pLock, 0); }
    // After the calling thread has taken the lock, once per take.
    static void Taken(void* pLock)
    {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        __tsan_mutex_pre_lock(pLock, 0);
        __tsan_mutex_post_lock(pLock, 0, 1);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
    // Before the calling thread leaves a take of the lock.
    static void Leaving(void* pLock)
    {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        __tsan_mutex_pre_unlock(pLock, 0);
        __tsan_mutex_post_unlock(pLock, 0);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
#else
    static void Created(void*) {}
    static void Destroyed(void*) {}
    static void Taken(void*) {}
    static void Leaving(void*) {}
#endif
};

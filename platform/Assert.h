// Invariants as code. FORMULA_ASSERT(condition) checks a precondition or an
// invariant that would otherwise be a sentence in a comment. Debug builds and
// the sanitizer builds compile the checks (FORMULA_ASSERTIONS=1): a failed one
// prints the condition and its place and aborts, so a test or a fuzz run stops
// where the state first went wrong. Release builds compile them to nothing, so
// a check may cost what it needs to; the condition is still parsed there, so it
// cannot rot.
#pragma once

#if FORMULA_ASSERTIONS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FormulaAssertionFailed(const char* pszCondition, const char* pszFile, int nLine)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", pszFile, nLine, pszCondition);
    std::abort();
}

#define FORMULA_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : FormulaAssertionFailed(#condition, __FILE__, __LINE__))
#else
#define FORMULA_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

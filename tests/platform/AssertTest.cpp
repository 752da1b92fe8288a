// FORMULA_ASSERT is on in Debug builds and in every sanitizer build, where a
// failed check stops the program and names the condition and its place, in
// the libraries as in the tests; a Release build neither checks nor
// evaluates the condition.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "platform/Assert.h"
#include "platform/Utf16.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FORMULA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FORMULA_TEST_SANITIZED 1
#endif
#endif

#if defined(FORMULA_TEST_SANITIZED) || defined(FORMULA_TEST_DEBUG_BUILD)
static_assert(FORMULA_ASSERTIONS, "Debug and sanitizer builds check the invariants");
#endif

namespace {

#if FORMULA_ASSERTIONS
TEST(AssertDeathTest, AFailedCheckStopsAndNamesItsConditionAndPlace)
{
    EXPECT_DEATH(FORMULA_ASSERT(1 + 1 == 3), "AssertTest\\.cpp:[0-9]+: assertion failed: 1 \\+ 1 == 3");
}

// The platform library is compiled with the same setting as this test.
TEST(AssertDeathTest, TheLibrariesCheckTheirPreconditions)
{
    std::size_t nPos = 0;
    bool bWellFormed = true;
    EXPECT_DEATH(DecodeUtf8(std::string_view(), nPos, bWellFormed), "assertion failed: nPos < strText\\.size\\(\\)");
}

TEST(AssertTest, AFulfilledCheckEvaluatesItsConditionOnce)
{
    int nEvaluated = 0;
    FORMULA_ASSERT(++nEvaluated == 1);
    EXPECT_EQ(nEvaluated, 1);
}
#else
TEST(AssertTest, AReleaseBuildDoesNotEvaluateTheCondition)
{
    int nEvaluated = 0;
    FORMULA_ASSERT(++nEvaluated == 100);
    EXPECT_EQ(nEvaluated, 0);
}
#endif

}  // namespace

// The last error that an engine keeps for its clients: set by each failing
// call that keeps it, forgotten by the next one that succeeds, and positions
// counted in the units each kind of client reads.
#include <gtest/gtest.h>

#include "engine/EngineError.h"
#include "engine/FormulaEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "values/FormulaError.h"

namespace {

TEST(LastErrorTest, FailingCallsSetItAndSucceedingCallsClearIt)
{
    CFormulaEngine engine;
    EXPECT_FALSE(engine.GetLastError().IsError());
    EXPECT_EQ(engine.Calculate(nullptr), FERR_NO_FORMULA);
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_NO_FORMULA);
    EXPECT_FALSE(engine.GetLastError().m_strMessage.empty());

    EXPECT_EQ(engine.Compile("y = (a + * b"), FERR_SYNTAX);
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_SYNTAX);
    EXPECT_EQ(engine.Compile("y = a"), FERR_NONE);
    EXPECT_FALSE(engine.GetLastError().IsError());
    EXPECT_TRUE(engine.GetLastError().m_strMessage.empty());

    EXPECT_FALSE(engine.AssignVariable("nobody", engine_test::Number(1.0).GetVariant()));
    EXPECT_TRUE(engine.GetLastError().IsError());
    EXPECT_TRUE(engine.AssignVariable("a", engine_test::Number(1.0).GetVariant()));
    EXPECT_FALSE(engine.GetLastError().IsError());
}

TEST(LastErrorTest, PositionsCountCharactersAndUtf16Units)
{
    struct CASE {
        const char* szText;
        std::size_t nOffset;  // 1-based byte offset
        std::int32_t nPosition;
        std::int32_t nPositionUtf16;
    };
    const CASE cases[] = {
        {"y = a * b", 5, 5, 5},
        {"gr\xC3\xB6\xC3\x9F" "e = *", 10, 8, 8},    // two 2-byte characters before
        {"\xF0\x9D\x91\xA5 = *", 8, 5, 6},           // one 4-byte character: a surrogate pair
        {"y", 2, 2, 2},                              // just past the end
        {"y", 0, 0, 0},                              // no place
        {"y", 3, 0, 0},                              // beyond the text: no place
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(row.szText);
        const CEngineError error(FERR_SYNTAX, "syntax error", row.szText, row.nOffset, "*");
        EXPECT_EQ(error.m_nPosition, row.nPosition);
        EXPECT_EQ(error.m_nPositionUtf16, row.nPositionUtf16);
        EXPECT_EQ(error.m_nOffset, row.nPosition == 0 ? 0 : static_cast<std::int32_t>(row.nOffset));
    }
}

}  // namespace

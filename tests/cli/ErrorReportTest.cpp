// How the tool tells an engine's error: the column in the typed text from
// the engine's UTF-16 position, the token and the caret there, and the line
// made of the tool's status text and what the engine's message adds.
#include <gtest/gtest.h>

#include <string>

#include "cli/ErrorReport.h"
#include "cli/Messages.h"
#include "engine/EngineError.h"
#include "values/FormulaError.h"

namespace {

struct PLACE_ROW {
    const char* pszGiven;      // the text the engine was given
    std::size_t nTypedFrom;    // where the person's part starts in it
    std::int32_t nPositionUtf16;
    std::int32_t nColumn;      // 0: no place
    const char* pszToken;
    const char* pszCaret;      // the caret line without its indent; "" for none
};

TEST(ErrorReport, ColumnTokenAndCaretOfTheTypedText)
{
    const PLACE_ROW rows[] = {
        {"y = a + * b", 0, 9, 9, "*", "        ^"},
        {"y = (a + * b", 0, 10, 10, "*", "         ^"},
        // An expression the tool compiled with "=" before it.
        {"=2 * (3 +", 1, 10, 9, "", "        ^"},
        {"=2 ** 3", 1, 5, 4, "*", "   ^"},
        {"=2 ** 3", 1, 1, 0, nullptr, ""},
        // Two bytes, one unit, one column; four bytes, two units, one column.
        {"gr\xC3\xB6\xC3\x9F" "e = (a + * b", 0, 14, 14, "*", "             ^"},
        {"y = x\xF0\x9F\x98\x80 + * b", 0, 11, 10, "*", "         ^"},
        {"y = x\xF0\x9F\x98\x80 + * b", 0, 7, 6, "\xF0\x9F\x98\x80", "     ^"},
        // A cut sequence reached the engine as one U+FFFD.
        {"y = x\xE2\x82" "A + * b", 0, 11, 11, "*", "          ^"},
        // Words as the language reads them.
        {"y = total cost + * b", 0, 5, 5, "total cost", "    ^"},
        {"y = &total& + 1", 0, 5, 5, "&total&", "    ^"},
        {"y = if(a <> b, 1, 2)", 0, 10, 10, "<>", "         ^"},
        {"y = sqrt(a)", 0, 5, 5, "sqrt", "    ^"},
        // Tabs before the column are copied into the caret line.
        {"\ty =\t* b", 0, 6, 6, "*", "\t   \t^"},
        // No caret for a text of several lines.
        {"y = a\n+ * b", 0, 9, 9, "*", ""},
        {"y = a", 0, 7, 0, nullptr, ""},
        {"y = a", 0, 0, 0, nullptr, ""},
    };
    for (const PLACE_ROW& row : rows) {
        SCOPED_TRACE(std::string(row.pszGiven) + " @" + std::to_string(row.nPositionUtf16));
        const CErrorReport report(FERR_SYNTAX, MSGCTX_COMPILE, "m", row.nPositionUtf16, row.pszGiven, row.nTypedFrom);
        EXPECT_EQ(report.Column(), row.nColumn);
        std::string strToken = "(unchanged)";
        EXPECT_EQ(report.Token(strToken), row.pszToken != nullptr);
        EXPECT_EQ(strToken, row.pszToken != nullptr ? row.pszToken : "");
        const std::string strTyped = std::string(row.pszGiven).substr(row.nTypedFrom);
        EXPECT_EQ(report.Caret(), *row.pszCaret == '\0' ? std::string()
                                                        : "    " + strTyped + "\n    " + row.pszCaret + "\n");
    }
}

struct LINE_ROW {
    std::int32_t nStatus;
    int nContext;
    const char* pszMessage;
    const char* pszGiven;
    std::int32_t nPositionUtf16;
    const char* pszLine;
};

TEST(ErrorReport, LineSaysWhatTheMessageAdds)
{
    const LINE_ROW rows[] = {
        {FERR_SYNTAX, MSGCTX_COMPILE, "unexpected '*'", "y = a + * b", 9, "syntax error at column 9: unexpected '*'"},
        // A message that says no more than the status: an older server's
        // empty text, or an engine's general text.
        {FERR_SYNTAX, MSGCTX_COMPILE, "", "y = (a", 0, "syntax error"},
        {FERR_SYNTAX, MSGCTX_COMPILE, "syntax error", "y = (a", 7, "syntax error at column 7"},
        {FERR_INVALID, MSGCTX_CALCULATE, "invalid argument", "y = sqrt(a)", 0,
         "invalid argument: the value is outside the function's domain"},
        {FERR_OVERFLOW, MSGCTX_CALCULATE, "overflow: the result is not finite", "y = a^b", 0,
         "overflow: the result is too large"},
        {FERR_NOT_INVERTIBLE, MSGCTX_SOLVE, "a step on the way to the variable cannot be undone", "x", 0,
         "cannot be solved for that variable: a step on the way to it cannot be undone"},
        // A message that carries on from the status text stands for it.
        {FERR_DIVIDE_BY_ZERO, MSGCTX_CALCULATE, "division by zero in (a/(b-c))", "y = a/(b-c)", 6,
         "division by zero in (a/(b-c)) at column 6"},
        {FERR_NOT_AVAILABLE, MSGCTX_COMPILE, "'int' is a word of name set 2", "y = int(x)", 5,
         "not available in this name set at column 5: 'int' is a word of name set 2"},
        {FERR_DIVIDE_BY_ZERO, MSGCTX_CALL, "division by zero", "", 0, "division by zero"},
    };
    for (const LINE_ROW& row : rows) {
        SCOPED_TRACE(row.pszMessage);
        const CErrorReport report(row.nStatus, row.nContext, row.pszMessage, row.nPositionUtf16, row.pszGiven);
        EXPECT_EQ(report.Line(), row.pszLine);
        EXPECT_EQ(report.Message(), *row.pszMessage != '\0' ? row.pszMessage : report.StatusText());
    }
}

// The tool recognises the engine's general texts, which would otherwise
// repeat its own: the two lists must stay the same.
TEST(ErrorReport, KnowsTheEnginesGeneralTexts)
{
    for (std::int32_t nStatus = 1; nStatus <= FERR_NO_FORMULA; ++nStatus) {
        SCOPED_TRACE(nStatus);
        const CString strEngine = CEngineError::StatusMessage(nStatus);
        const std::string strGeneral = strEngine.rfind("error ", 0) == 0 ? std::string() : std::string(strEngine);
        EXPECT_EQ(CMessages::EngineGeneralText(nStatus), strGeneral);
        EXPECT_TRUE(CMessages::AddsNothing(nStatus, strGeneral));
    }
}

}  // namespace

// The last error that an engine keeps for its clients: set by each failing
// call that keeps it, forgotten by the next one that succeeds, and positions
// counted in the units each kind of client reads.
#include <gtest/gtest.h>

#include <string>

#include "builtins/BuiltinIds.h"
#include "compiler/CompileLimits.h"
#include "engine/EngineError.h"
#include "engine/FormulaEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "platform/AutoVariant.h"
#include "tests/support/EngineCorpusClient.h"
#include "tree/ExprNode.h"
#include "values/FormulaError.h"

namespace {

TEST(LastErrorTest, FailingCallsSetItAndSucceedingCallsClearIt)
{
    CFormulaEngine engine;
    EXPECT_FALSE(engine.GetLastError().IsError());
    // Calculate before any Compile has no formula to work on, and the engine both returns
    // FERR_NO_FORMULA and keeps it with a message, so the returned status and the kept error must
    // agree.
    EXPECT_EQ(engine.Calculate(nullptr), FERR_NO_FORMULA);
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_NO_FORMULA);
    EXPECT_FALSE(engine.GetLastError().m_strMessage.empty());

    EXPECT_EQ(engine.Compile("y = (a + * b"), FERR_SYNTAX);
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_SYNTAX);
    // A Compile that succeeds clears the syntax error kept by the call before it, message
    // included, so a caller never reads a failure older than the last call.
    EXPECT_EQ(engine.Compile("y = a"), FERR_NONE);
    EXPECT_FALSE(engine.GetLastError().IsError());
    EXPECT_TRUE(engine.GetLastError().m_strMessage.empty());

    // 'nobody' is not a variable of 'y = a', so the assignment is refused and sets the error;
    // assigning the known 'a' right after clears it again.
    EXPECT_FALSE(engine.AssignVariable("nobody", engine_test::Number(1.0).GetVariant()));
    EXPECT_TRUE(engine.GetLastError().IsError());
    EXPECT_TRUE(engine.AssignVariable("a", engine_test::Number(1.0).GetVariant()));
    EXPECT_FALSE(engine.GetLastError().IsError());
}

// A control character, NUL included, never joins a name: the text that holds
// one is refused where the name stands, and every message shows the name
// whole with the character escaped, as it does a name a client asks for.
TEST(LastErrorTest, NamesWithControlCharactersAreRefusedVisibly)
{
    using namespace std::string_literals;
    // nPosition is the 1-based character where the refused name starts, and strShown is the
    // quoted, escaped name that the message must contain.
    struct CASE {
        std::string strFormula;
        std::int32_t nPosition;
        std::string strShown;
    };
    const CASE cases[] = {
        {"y = a\0b + 1"s, 5, "'a\\u0000b'"},
        {"y = 2 * a\x01" "b"s, 9, "'a\\u0001b'"},
        {"t\x1b[2J = 1"s, 1, "'t\\u001b[2J'"},
        {"y = total\ncost"s, 5, "'total\\u000acost'"},
        {"y = a\xc2\x85" "b * 2"s, 5, "'a\\u0085b'"},
        {"y = if(a\x7f > 0, 1, 2)"s, 8, "'a\\u007f'"},
        {"y = sum(A\x01" "1:A\x01" "3)"s, 9, "'A\\u00011:A\\u00013'"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.strShown);
        CFormulaEngine engine;
        // Each text must fail as a syntax error rather than compile with the name cut short at its
        // control character.
        EXPECT_EQ(engine.Compile(c.strFormula), FERR_SYNTAX);
        const CEngineError& error = engine.GetLastError();
        EXPECT_EQ(error.m_nPosition, c.nPosition) << error.m_strMessage;
        EXPECT_NE(error.m_strMessage.find(c.strShown), std::string::npos) << error.m_strMessage;
        EXPECT_NE(error.m_strMessage.find("control character"), std::string::npos) << error.m_strMessage;
    }

    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a + b"), FERR_NONE);
    // A name asked for by a client gets the same check: the s literal keeps the trailing NUL, so
    // the two-byte name is refused with FERR_INVALID although 'a' itself is a variable of the
    // formula.
    EXPECT_FALSE(engine.AssignVariable("a\0"s, engine_test::Number(1.0).GetVariant()));
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_INVALID);
    EXPECT_NE(engine.GetLastError().m_strMessage.find("'a\\u0000'"), std::string::npos)
        << engine.GetLastError().m_strMessage;
    EXPECT_NE(engine.GetLastError().m_strMessage.find("control character"), std::string::npos);
    // A name ill-formed as UTF-8 is shown byte by byte, the message staying text.
    EXPECT_FALSE(engine.AssignVariable("a\xff", engine_test::Number(1.0).GetVariant()));
    // A byte of \xff cannot occur in UTF-8, so it is shown as an escaped byte rather than as a
    // code point.
    EXPECT_NE(engine.GetLastError().m_strMessage.find("'a\\xff'"), std::string::npos)
        << engine.GetLastError().m_strMessage;
}

TEST(LastErrorTest, PositionsCountCharactersAndUtf16Units)
{
    struct CASE {
        const char* szText;
        std::size_t nOffset;  // 1-based byte offset
        std::int32_t nPosition;
        std::int32_t nPositionUtf16;
    };
    // CEngineError derives both counts from a 1-based byte offset. In the second row, byte 10 is
    // character 8, because each two-byte character before it counts once. In the third, the
    // four-byte character counts as one character but as two UTF-16 units, so byte 8 becomes 5 and
    // 6. One past the end of 'y' is still a place; 0, or two past the end, is none.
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
        // The byte offset is kept only when a place was found, and 0 otherwise.
        EXPECT_EQ(error.m_nOffset, row.nPosition == 0 ? 0 : static_cast<std::int32_t>(row.nOffset));
    }
}

// The error as one line, so that a failing case shows all of it.
std::string Describe(const CEngineError& error)
{
    // Only the UTF-16 position is shown, because that is the one the table's cases are compared
    // with.
    return "status " + std::to_string(error.m_nStatus) + ", position " + std::to_string(error.m_nPositionUtf16) +
           ", token [" + error.m_strToken + "], message [" + error.m_strMessage + "]";
}

// Runs the case's calls up to the first that fails; false when none fails
// or a call's result disagrees with the last error.
bool RunToFailure(CFormulaEngine& engine, const CErrorCase& testCase)
{
    CAutoVariant result;
    const CORPUS_RUN run = RunOnEngine(engine, testCase, result.Receive());
    switch (run.eStop) {
    // For a refused input, only the kept error is checked.
    case CORPUS_INPUT_REFUSED:
        return engine.GetLastError().IsError();
    // The compile or calculation must have failed with a status, and the kept error must hold that
    // same status.
    case CORPUS_COMPILE_FAILED:
    case CORPUS_CALCULATED:
        return run.nStatus != FERR_NONE && run.nStatus == engine.GetLastError().m_nStatus;
    // Any other way the run stops counts as the case not failing.
    default:
        return false;
    }
}

TEST(LastErrorTest, EveryErrorOfTheTableSaysWhatAndWhere)
{
    const std::vector<CErrorCase> cases = ReadErrorTable(FORMULA_ERRORS_FILE);
    // Requiring more than 50 cases makes an empty or cut-short read fail instead of passing with
    // next to nothing checked.
    ASSERT_GT(cases.size(), 50u);
    for (const CErrorCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        // A fresh engine for each case, so no error or variable from an earlier case can carry
        // over.
        CFormulaEngine engine;
        ASSERT_TRUE(RunToFailure(engine, testCase)) << Describe(engine.GetLastError());
        const CEngineError& error = engine.GetLastError();
        EXPECT_EQ(error.m_nStatus, testCase.m_nStatus) << Describe(error);
        EXPECT_EQ(error.m_nPositionUtf16, testCase.m_nPosition) << Describe(error);
        EXPECT_EQ(error.m_strToken, testCase.m_strToken) << Describe(error);
        // The table's message need only appear inside the engine's message, and the message must
        // stay on one line.
        EXPECT_NE(error.m_strMessage.find(testCase.m_strMessage), std::string::npos) << Describe(error);
        EXPECT_EQ(error.m_strMessage.find('\n'), std::string::npos) << Describe(error);
    }
}

// Positions count characters for UTF-8 clients and UTF-16 units for
// automation clients: a name with two-byte characters and one outside the
// basic plane moves the three counts apart.
TEST(LastErrorTest, NonAsciiNamesMovePositionsAsDocumented)
{
    struct CASE {
        const char* szFormula;
        double dB;  // the value of b when the formula compiles
        std::int32_t nStatus;
        std::int32_t nPosition;
        std::int32_t nPositionUtf16;
        std::int32_t nOffset;
        const char* szToken;
    };
    // The first row's '*' is byte 15 but character 13, after 'gr' and two two-byte characters. In
    // the second row the four-byte character splits the counts further: byte 16, character 12,
    // UTF-16 unit 13. A division by zero is placed at its '/' and takes the rendered
    // sub-expression, without spaces, as its token; in the last row dB of 1 makes b - b zero.
    const CASE cases[] = {
        {"gr\xC3\xB6\xC3\x9F" "e = a + * b", 0, FERR_SYNTAX, 13, 13, 15, "*"},
        {"g\xF0\x9D\x91\xA5r\xC3\xB6 = a + * b", 0, FERR_SYNTAX, 12, 13, 16, "*"},
        {"gr\xC3\xB6\xC3\x9F" "e = a / b", 0, FERR_DIVIDE_BY_ZERO, 11, 11, 13, "(a/b)"},
        {"y = g\xF0\x9D\x91\xA5 / (b - b)", 1, FERR_DIVIDE_BY_ZERO, 8, 9, 11, "(g\xF0\x9D\x91\xA5/(b-b))"},
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(row.szFormula);
        CFormulaEngine engine;
        // Syntax rows fail here and keep Compile's error. The others reach their error through
        // Calculate, with every variable set to dB.
        if (engine.Compile(row.szFormula) == FERR_NONE) {
            // A name the formula lacks is refused and sets the error, but the Calculate that
            // follows replaces it.
            for (const char* szName : {"a", "b", "g\xF0\x9D\x91\xA5"})
                engine.AssignVariable(szName, engine_test::Number(row.dB).GetVariant());
            VARIANT result;
            VariantInit(&result);
            EXPECT_EQ(engine.Calculate(&result), row.nStatus);
            VariantClear(&result);
        }
        const CEngineError& error = engine.GetLastError();
        EXPECT_EQ(error.m_nStatus, row.nStatus) << Describe(error);
        EXPECT_EQ(error.m_nPosition, row.nPosition) << Describe(error);
        EXPECT_EQ(error.m_nPositionUtf16, row.nPositionUtf16) << Describe(error);
        EXPECT_EQ(error.m_nOffset, row.nOffset) << Describe(error);
        EXPECT_EQ(error.m_strToken, row.szToken) << Describe(error);
    }
}

std::string Repeat(const std::string& strPart, std::size_t nCount)
{
    std::string strText;
    for (std::size_t i = 0; i < nCount; ++i)
        strText += strPart;
    return strText;
}

// Errors of texts too large for the table: each limit is named with its value.
TEST(LastErrorTest, LimitsAndBadTextsAreNamed)
{
    struct CASE {
        const char* szWhat;
        std::string strFormula;
        std::int32_t nStatus;
        std::int32_t nPosition;
        std::string strMessage;
    };
    // One more nested 'if(a > 0, 1, ' piece than LIMIT_CONDITIONAL_NESTING allows.
    const std::string strNested = "y = " + Repeat("if(a > 0, 1, ", LIMIT_CONDITIONAL_NESTING + 1) + "2" +
                                  Repeat(")", LIMIT_CONDITIONAL_NESTING + 1);
    // Each 'if(a > 0, 1, ' piece is 13 characters after the 4 of 'y = ', so 5 + 13 *
    // LIMIT_CONDITIONAL_NESTING is where the innermost, excess if starts. The lone \xC3 is
    // character 9 of its text. The \xED\xA0\x80 bytes would encode a surrogate, which UTF-8 does
    // not allow, and start at character 5.
    const CASE cases[] = {
        {"a text too long", "y = " + std::string(LIMIT_TEXT_LENGTH, 'a'), FERR_OUT_OF_MEMORY, 0,
         "longer than the limit of " + std::to_string(LIMIT_TEXT_LENGTH) + " bytes"},
        {"a tree too deep", "y = " + Repeat("-", LIMIT_TREE_DEPTH) + "x", FERR_OUT_OF_MEMORY, 0,
         "deeper than the limit of " + std::to_string(LIMIT_TREE_DEPTH) + " levels"},
        {"conditionals too deep", strNested, FERR_OUT_OF_MEMORY,
         static_cast<std::int32_t>(5 + 13 * LIMIT_CONDITIONAL_NESTING),
         "conditionals nest deeper than the limit of " + std::to_string(LIMIT_CONDITIONAL_NESTING)},
        {"ill-formed UTF-8", "y = a + \xC3(", FERR_SYNTAX, 9, "not valid UTF-8"},
        {"a lone surrogate's bytes", "y = \xED\xA0\x80", FERR_SYNTAX, 5, "not valid UTF-8"},
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(row.szWhat);
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(row.strFormula), row.nStatus);
        const CEngineError& error = engine.GetLastError();
        // A position of 0 in a row means it is not checked, so the length and depth limits are
        // checked by their message only.
        if (row.nPosition != 0) {
            EXPECT_EQ(error.m_nPosition, row.nPosition) << Describe(error);
        }
        EXPECT_NE(error.m_strMessage.find(row.strMessage), std::string::npos) << Describe(error);
    }
}

// A formula given to a variable that would carry the held one beyond the
// limits names them.
TEST(LastErrorTest, SplicingBeyondTheLimitsIsNamed)
{
    CFormulaEngine engine;
    // LIMIT_TREE_DEPTH - 3 minus signs compile, leaving so little room that the two further minus
    // signs of the formula given to 'a' get the assignment refused.
    ASSERT_EQ(engine.Compile("y = " + Repeat("-", LIMIT_TREE_DEPTH - 3) + "a"), FERR_NONE);
    EXPECT_FALSE(engine.AssignVariable("a", engine_test::Text("q = -(-b)").GetVariant()));
    const CEngineError& error = engine.GetLastError();
    EXPECT_EQ(error.m_nStatus, FERR_OUT_OF_MEMORY) << Describe(error);
    EXPECT_NE(error.m_strMessage.find("exceed the limits of " + std::to_string(LIMIT_TREE_NODES) + " nodes and " +
                                      std::to_string(LIMIT_TREE_DEPTH) + " levels"),
              std::string::npos)
        << Describe(error);
    // The token names the variable whose formula was refused, not that formula's text.
    EXPECT_EQ(error.m_strToken, "a") << Describe(error);
}

// A failing sub-expression too long for one line is named by its start.
TEST(LastErrorTest, LongSubExpressionsAreShortened)
{
    CFormulaEngine engine;
    // The rendered sum of 101 a's is far longer than EXPR_SHORT_TEXT_LENGTH, so the token keeps
    // that many characters and adds '...'. The left-nested additions render as a run of opening
    // parentheses.
    ASSERT_EQ(engine.Compile("y = (" + Repeat("a + ", 100) + "a) / b"), FERR_NONE);
    engine.AssignVariable("a", engine_test::Number(1.0).GetVariant());
    engine.AssignVariable("b", engine_test::Number(0.0).GetVariant());
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(engine.Calculate(&result), FERR_DIVIDE_BY_ZERO);
    const CEngineError& error = engine.GetLastError();
    EXPECT_EQ(error.m_strToken.size(), EXPR_SHORT_TEXT_LENGTH + 3) << Describe(error);
    EXPECT_EQ(error.m_strToken.substr(0, 6), "((((((") << Describe(error);
    EXPECT_EQ(error.m_strToken.substr(EXPR_SHORT_TEXT_LENGTH), "...") << Describe(error);
    EXPECT_EQ(error.m_strMessage, "division by zero in " + error.m_strToken) << Describe(error);
    // The '(' is character 5, the 100 pieces of 'a + ' fill 400 more, and 'a) ' takes 3, so the
    // '/' is character 409.
    EXPECT_EQ(error.m_nPosition, 5 + 4 * 100 + 4) << Describe(error);
}

// SolveFor and CallBuiltin say why they failed.
TEST(LastErrorTest, SolveForAndCallBuiltinSayWhy)
{
    struct SOLVE_CASE {
        const char* szFormula;
        const char* szName;
        std::int32_t nStatus;
        const char* szToken;
        const char* szMessage;
    };
    // 'x' in both operands is refused as FERR_INVALID. An operation on the path to 'x' that cannot
    // be undone gives FERR_NOT_INVERTIBLE, with the rendered sub-expression as the token.
    const SOLVE_CASE solveCases[] = {
        {"y = x * x", "x", FERR_INVALID, "(x*x)", "'x' occurs in more than one operand"},
        {"y = fact(x) + 1", "x", FERR_NOT_INVERTIBLE, "fact(x)", "'fact' cannot be undone on the way to 'x'"},
        {"y = 2 ^ x", "x", FERR_NOT_INVERTIBLE, "(2^x)", "'^' cannot be undone"},
        {"y = if(a > b, x, 1)", "x", FERR_NOT_INVERTIBLE, "if(a>b,x,1)", "cannot be undone"},
    };
    for (const SOLVE_CASE& row : solveCases) {
        SCOPED_TRACE(row.szFormula);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(row.szFormula), FERR_NONE);
        std::int32_t nStatus = 0;
        // On failure SolveFor returns empty text and gives the status through its second argument
        // as well as in the kept error, with no position.
        EXPECT_EQ(engine.SolveFor(row.szName, &nStatus), "");
        EXPECT_EQ(nStatus, row.nStatus);
        const CEngineError& error = engine.GetLastError();
        EXPECT_EQ(error.m_nStatus, row.nStatus) << Describe(error);
        EXPECT_EQ(error.m_nPosition, 0) << Describe(error);
        EXPECT_EQ(error.m_strToken, row.szToken) << Describe(error);
        EXPECT_NE(error.m_strMessage.find(row.szMessage), std::string::npos) << Describe(error);
    }

    struct CALL_CASE {
        std::int16_t nId;
        double dSecond;
        std::int32_t nStatus;
        const char* szMessage;
    };
    // The rows cover a builtin that fails on its arguments, an id outside name set 1, the set a
    // new engine answers with here, and an id that no builtin has.
    const CALL_CASE callCases[] = {
        {BUILTIN_DIVIDE, 0.0, FERR_DIVIDE_BY_ZERO, "division by zero in builtin '/' (id 4)"},
        {BUILTIN_SQRT, -4.0, FERR_INVALID, "square root of a negative number in builtin 'sqrt'"},
        {BUILTIN_INT, 2.0, FERR_NOT_AVAILABLE, "builtin id 35 is not in name set 1"},
        {999, 2.0, FERR_INVALID, "unknown builtin id 999"},
    };
    for (const CALL_CASE& row : callCases) {
        SCOPED_TRACE(row.nId);
        CFormulaEngine engine;
        VARIANT result;
        VariantInit(&result);
        // The first argument is always 1, so only the second argument and the id decide each row.
        EXPECT_EQ(engine.CallBuiltin(engine_test::Number(1.0).GetVariant(),
                                     engine_test::Number(row.dSecond).GetVariant(), row.nId, &result),
                  row.nStatus);
        VariantClear(&result);
        const CEngineError& error = engine.GetLastError();
        EXPECT_EQ(error.m_nStatus, row.nStatus) << Describe(error);
        EXPECT_NE(error.m_strMessage.find(row.szMessage), std::string::npos) << Describe(error);
    }
}

}  // namespace

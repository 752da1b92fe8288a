// Where an error lies, as an automation client reads it: GetErrorPosition
// counts the UTF-16 units of the BSTR the client gave, so that a script's Mid
// finds the offending character, and GetErrorText names it.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf16.h"
#include "tests/server/ServerClient.h"
#include "tests/support/CorpusRunner.h"

namespace {

struct POSITION_ROW {
    const char* pszFormula;
    std::int32_t nNameSet;
    const char* pszStatus;     // what Compile answers
    std::int32_t nPosition;    // in UTF-16 units, from 1
    const char* pszCharacter;  // the UTF-8 text of the character at nPosition
    const char* pszKey;        // a part of the message
};

// The character that starts at the 1-based UTF-16 position nPosition of
// strText, as UTF-8.
std::string CharacterAt(const std::string& strText, std::int32_t nPosition)
{
    const COleString strWide = Utf8ToUtf16Replacing(strText);
    const auto nIndex = static_cast<std::size_t>(nPosition - 1);
    if (nPosition < 1 || nIndex >= strWide.size())
        return "(outside the text)";
    const std::size_t nUnits = (strWide[nIndex] & 0xFC00) == 0xD800 ? 2 : 1;
    return Utf16ToUtf8Replacing(strWide.data() + nIndex, nUnits);
}

TEST(ErrorPosition, CompileErrorsPointAtTheOffendingCharacter)
{
    const POSITION_ROW rows[] = {
        {"y = (a + * b", 1, "I4 7", 10, "*", "'*'"},
        {"y = a + * b", 1, "I4 7", 9, "*", "'*'"},
        {"y = 2**10", 1, "I4 7", 7, "*", "'*'"},
        // A character of two bytes in UTF-8 is one unit; one beyond the
        // basic plane is two.
        {"gr\xC3\xB6\xC3\x9F" "e = (a + * b", 1, "I4 7", 14, "*", "'*'"},
        {"y = x\xF0\x9F\x98\x80 + * b", 1, "I4 7", 11, "*", "'*'"},
        // Inside a conditional's piece, counted in the whole text.
        {"y = if(a > b, 1 +, 2)", 1, "I4 7", 18, ",", "'"},
        // A word of the other name set, and a comparison outside a conditional.
        {"y = 2 + floor(a)", 2, "I4 6", 9, "f", "floor"},
        {"y = a > b", 1, "I4 6", 7, ">", "'>'"},
    };
    for (const POSITION_ROW& row : rows) {
        SCOPED_TRACE(row.pszFormula);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        ASSERT_EQ(engine.Call("SetBuiltinNameSet", {Val(Long(row.nNameSet))}), "BOOL true");
        EXPECT_EQ(engine.Call("Compile", {Val(Text(row.pszFormula))}), row.pszStatus);
        EXPECT_EQ(engine.Call("GetErrorPosition"), "I4 " + std::to_string(row.nPosition));
        CVar position;
        std::vector<ARG> none;
        ASSERT_EQ(engine.Invoke(engine.Id("GetErrorPosition"), none, position.Receive()), S_OK);
        EXPECT_EQ(CharacterAt(row.pszFormula, position.Get().lVal), row.pszCharacter);
        const std::string strText = engine.Call("GetErrorText");
        EXPECT_NE(strText.find(row.pszKey, 5), std::string::npos) << strText;
    }
}

// A calculation error names the failing sub-expression and points at its
// builtin in the compiled text.
TEST(ErrorPosition, CalculationErrorsPointAtTheirBuiltin)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    ASSERT_EQ(engine.Call("Compile", {Val(Text("y = a / (b - c)"))}), "I4 0");
    for (const char* pszName : {"a", "b", "c"}) {
        ASSERT_EQ(engine.Call("AssignVariable", {Val(Text(pszName)), Val(Double(1))}), "BOOL true");
    }
    std::vector<ARG> result = {Ref(Empty())};
    EXPECT_EQ(engine.Call("Calculate", result), "I4 2");
    EXPECT_EQ(engine.Call("GetErrorPosition"), "I4 7");
    const std::string strText = engine.Call("GetErrorText");
    EXPECT_NE(strText.find("(b-c)"), std::string::npos) << strText;
}

// The engine's table of errors, read by a script as it reads them: the calls
// up to the first that fails, then the message and the position that the two
// methods give. A refused AssignVariable answers only FALSE, so its status is
// seen through its message alone.
TEST(ErrorPosition, EveryErrorOfTheTableReachesTheClient)
{
    const std::vector<CErrorCase> cases = ReadErrorTable(FORMULA_ERRORS_FILE);
    ASSERT_GT(cases.size(), 50u);
    for (const CErrorCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        CServerCorpusClient client(engine);
        CVar result;
        const CORPUS_RUN run = RunCorpusSteps(client, testCase, &result);
        ASSERT_NE(run.eStop, CORPUS_SETTING_REFUSED);
        if (run.eStop != CORPUS_INPUT_REFUSED) {
            EXPECT_EQ(run.nStatus, testCase.m_nStatus);
        }
        EXPECT_EQ(engine.Call("GetErrorPosition"), "I4 " + std::to_string(testCase.m_nPosition));
        const std::string strText = engine.Call("GetErrorText");
        EXPECT_NE(strText.find(testCase.m_strMessage), std::string::npos) << strText;
    }
}

}  // namespace

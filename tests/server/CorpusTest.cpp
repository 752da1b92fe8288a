// Runs every case of the formula corpus through IDispatch, as a client of the
// server library: the language and the server are tested by one driver.
#include <gtest/gtest.h>

#include "tests/server/ServerClient.h"
#include "tests/support/Corpus.h"

namespace {

// Sets the engine up, compiles, gives every input, calculates; the status of
// whichever step failed, as text ("I4 n").
std::string RunCase(const CEngineClient& engine, const CCorpusCase& testCase, CVar& result)
{
    EXPECT_EQ(engine.Call("SetBuiltinNameSet", {Val(Long(testCase.m_nNameSet))}), "BOOL true");
    EXPECT_EQ(engine.Call("SetAngleMode", {Val(Short(testCase.m_nAngleMode))}), "BOOL true");
    const std::string strCompiled = engine.Call("Compile", {Val(Text(testCase.m_strFormula.c_str()))});
    if (strCompiled != "I4 0")
        return strCompiled;
    for (const CCorpusInput& input : testCase.m_inputs) {
        CVar value;
        MakeInputVariant(input, value);
        EXPECT_EQ(engine.Call("AssignVariable", {Val(Text(input.m_strName.c_str())), Val(value)}), "BOOL true")
            << "input " << input.m_strName;
    }
    std::vector<ARG> args = {Ref(Empty())};
    const std::string strStatus = engine.Call("Calculate", args);
    result = args[0].value;
    return strStatus;
}

TEST(ServerCorpus, EveryCaseGivesItsExpectedResultThroughDispatch)
{
    const std::vector<CCorpusCase> cases = ReadCorpus(FORMULA_CORPUS_DIR);
    ASSERT_GT(cases.size(), 100u);
    for (const CCorpusCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        CVar result;
        const std::string strStatus = RunCase(engine, testCase, result);
        EXPECT_EQ(strStatus, "I4 " + std::to_string(testCase.m_nStatus));
        if (strStatus == "I4 0" && testCase.m_nStatus == 0) {
            EXPECT_EQ(CompareResult(testCase, result), "");
        }
    }
}

}  // namespace

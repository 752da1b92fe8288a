// Runs every case of the formula corpus through IDispatch, as a client of the
// server library: the language and the server are tested by one driver.
#include <gtest/gtest.h>

#include "tests/server/ServerClient.h"
#include "tests/support/CorpusRunner.h"

namespace {

TEST(ServerCorpus, EveryCaseGivesItsExpectedResultThroughDispatch)
{
    const std::vector<CCorpusCase> cases = ReadCorpus(FORMULA_CORPUS_DIR);
    ASSERT_GT(cases.size(), 100u);
    for (const CCorpusCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        CServerCorpusClient client(engine);
        CVar result;
        const CORPUS_RUN run = RunCorpusSteps(client, testCase, &result);
        ASSERT_NE(run.eStop, CORPUS_SETTING_REFUSED);
        EXPECT_NE(run.eStop, CORPUS_INPUT_REFUSED) << "input " << testCase.m_inputs[run.nInput].m_strName;
        EXPECT_EQ(run.nStatus, testCase.m_nStatus);
        if (run.eStop == CORPUS_CALCULATED && run.nStatus == 0 && testCase.m_nStatus == 0) {
            EXPECT_EQ(CompareResult(testCase, result), "");
        }
    }
}

}  // namespace

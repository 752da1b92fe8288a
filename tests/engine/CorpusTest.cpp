// Runs every case of the formula corpus through CFormulaEngine directly.
#include <gtest/gtest.h>

#include "engine/FormulaEngine.h"
#include "platform/AutoVariant.h"
#include "tests/support/EngineCorpusClient.h"

namespace {

TEST(CorpusTest, EveryCaseGivesItsExpectedResult)
{
    const std::vector<CCorpusCase> cases = ReadCorpus(FORMULA_CORPUS_DIR);
    // The size check makes a corpus directory that is missing or empty fail the test instead of
    // passing with no cases run.
    ASSERT_GT(cases.size(), 100u);
    for (const CCorpusCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        CFormulaEngine engine;
        CAutoVariant result;
        const CORPUS_RUN run = RunOnEngine(engine, testCase, result.Receive());
        // ASSERT_NE on a refused setting stops the whole test, while a refused input only records
        // a failure naming the input at run.nInput.
        ASSERT_NE(run.eStop, CORPUS_SETTING_REFUSED);
        EXPECT_NE(run.eStop, CORPUS_INPUT_REFUSED) << "input " << testCase.m_inputs[run.nInput].m_strName;
        EXPECT_EQ(run.nStatus, testCase.m_nStatus);
        // Results are compared only when both the run and the case expect success.
        if (run.eStop == CORPUS_CALCULATED && run.nStatus == 0 && testCase.m_nStatus == 0) {
            EXPECT_EQ(CompareResult(testCase, result), "");
        }
    }
}

}  // namespace

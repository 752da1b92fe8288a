// Runs every case of the formula corpus through CFormulaEngine directly.
#include <gtest/gtest.h>

#include "engine/FormulaEngine.h"
#include "tests/support/Corpus.h"

namespace {

// Compiles, gives every input, calculates; the status of whichever step failed.
std::int32_t RunCase(const CCorpusCase& testCase, VARIANT& result)
{
    CFormulaEngine engine;
    EXPECT_TRUE(engine.SetBuiltinNameSet(testCase.m_nNameSet));
    EXPECT_TRUE(engine.SetAngleMode(testCase.m_nAngleMode));
    if (const std::int32_t nStatus = engine.Compile(testCase.m_strFormula))
        return nStatus;
    for (const CCorpusInput& input : testCase.m_inputs) {
        VARIANT value;
        MakeInputVariant(input, value);
        EXPECT_TRUE(engine.AssignVariable(input.m_strName, value)) << "input " << input.m_strName;
        VariantClear(&value);
    }
    return engine.Calculate(&result);
}

TEST(CorpusTest, EveryCaseGivesItsExpectedResult)
{
    const std::vector<CCorpusCase> cases = ReadCorpus(FORMULA_CORPUS_DIR);
    ASSERT_GT(cases.size(), 100u);
    for (const CCorpusCase& testCase : cases) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        VARIANT result;
        VariantInit(&result);
        const std::int32_t nStatus = RunCase(testCase, result);
        EXPECT_EQ(nStatus, testCase.m_nStatus);
        if (nStatus == 0 && testCase.m_nStatus == 0) {
            EXPECT_EQ(CompareResult(testCase, result), "");
        }
        VariantClear(&result);
    }
}

}  // namespace

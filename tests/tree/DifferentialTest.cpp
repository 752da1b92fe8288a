// The evaluators on doubles against each other: the tree's evaluation, the
// double program with fusion and without, and the column program over blocks
// of rows. Every corpus formula whose expression the program covers runs with
// the case's own inputs, and then over random rows that hit the edges of the
// builtins' domains: zeros of both signs, negatives, NaN, the infinities,
// subnormal and huge numbers. On every row both programs give the tree's
// outcome bit for bit (every NaN as one, EvaluatorOutcome.h); the column
// program marks every row on which the tree fails, and gives the tree's value
// on every row it does not mark; the engine's whole-column evaluation gives
// every row's value and status as the tree does.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/FormulaEngine.h"
#include "platform/AutoVariant.h"
#include "tests/support/EngineCorpusClient.h"
#include "tests/tree/EvaluatorOutcome.h"
#include "tree/BuiltinNode.h"
#include "tree/ColumnProgram.h"
#include "tree/DoubleProgram.h"
#include "variables/VariableEntry.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A whole block of the column program and part of another.
constexpr std::size_t RANDOM_ROWS = 700;

// Values at the edges of the builtins' domains and of the doubles.
constexpr double EDGES[] = {0.0,   -0.0,   1.0,    -1.0,    0.5,    -0.5,  2.0,      -2.5,     90.0,    100.0,
                            180.0, 170.5,  171.0,  1e308,   -1e308, 1e-308, 4.9e-324, -4.9e-324, 2.5e-310, NaN,
                            -NaN,  INF,    -INF,   1e15,    -7.0,   3.0};

// The values of nVariables variables for nRows rows, column by column: an
// edge value or an ordinary number, at random.
std::vector<std::vector<double>> RandomColumns(std::size_t nVariables, std::size_t nRows, std::mt19937& random)
{
    std::uniform_real_distribution<double> ordinary(-20.0, 20.0);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(EDGES) * 2);
    std::vector<std::vector<double>> columns(nVariables, std::vector<double>(nRows));
    for (std::vector<double>& column : columns) {
        for (double& value : column) {
            const std::size_t nPick = pick(random);
            value = nPick < std::size(EDGES) ? EDGES[nPick] : ordinary(random);
        }
    }
    return columns;
}

// The outcomes of the column program built from program over the columns'
// rows: each row's value, or "marked" for a row it does not vouch for.
std::vector<std::string> ColumnOutcomes(const CDoubleProgram& program, const std::vector<CVariableEntry*>& variables,
                                        const std::vector<std::vector<double>>& columns, int nAngleMode)
{
    std::vector<CColumnProgram::COLUMN> inputs;
    for (std::size_t i = 0; i < variables.size(); ++i)
        inputs.push_back(CColumnProgram::COLUMN{variables[i], columns[i].data()});
    CColumnProgram columnProgram;
    if (!columnProgram.Build(program, inputs.data(), inputs.size())) {
        ADD_FAILURE() << "no column program for " << program.GetListing();
        return {};
    }
    const std::size_t nRows = columns.empty() ? 1 : columns[0].size();
    std::vector<double> results(nRows);
    std::vector<std::string> outcomes(nRows);
    std::vector<std::size_t> marked;
    for (std::size_t nFirst = 0; nFirst < nRows; nFirst += CColumnProgram::BLOCK_ROWS) {
        const std::size_t nCount = std::min(CColumnProgram::BLOCK_ROWS, nRows - nFirst);
        marked.clear();
        columnProgram.RunBlock(nAngleMode, nFirst, nCount, results.data() + nFirst, marked);
        for (std::size_t i = nFirst; i < nFirst + nCount; ++i)
            outcomes[i] = DoubleOutcome(results[i]);
        for (std::size_t nOffset : marked)
            outcomes[nFirst + nOffset] = "marked";
    }
    return outcomes;
}

// Every row of the columns through every evaluator of the engine's formula.
void ExpectEvaluatorsAgree(CFormulaEngine& engine, const CDoubleProgram& fused, const CDoubleProgram& unfused,
                           const std::vector<CVariableEntry*>& variables,
                           const std::vector<std::vector<double>>& columns, int nAngleMode)
{
    const CExprNode* pExpression = static_cast<const CBuiltinNode&>(*engine.GetFormula()).GetRight();
    const std::size_t nRows = columns.empty() ? 1 : columns[0].size();
    std::vector<std::string> treeOutcomes;
    for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
        std::string strRow = "row";
        for (std::size_t i = 0; i < variables.size(); ++i) {
            ASSERT_TRUE(engine.AssignVariable(variables[i]->GetName(), CAutoVariant::FromDouble(columns[i][nRow])));
            strRow.append(" ").append(variables[i]->GetName()).append("=").append(NumberText(columns[i][nRow]));
        }
        SCOPED_TRACE(strRow);
        treeOutcomes.push_back(TreeOutcome(pExpression, nAngleMode));
        ASSERT_EQ(ProgramOutcome(fused, nAngleMode), treeOutcomes.back()) << "fused: " << fused.GetListing();
        ASSERT_EQ(ProgramOutcome(unfused, nAngleMode), treeOutcomes.back()) << "unfused: " << unfused.GetListing();
    }
    // The engine's whole-column evaluation, which runs the column program
    // and calculates the rows it marks again, gives every row's value and
    // status as the tree does, with fusion and without.
    // A formula that reads its own target is calculated by no row.
    CAutoVariant probe;
    const bool bSelfReference = engine.Calculate(probe.Receive()) == FERR_SELF_REFERENCE;
    std::vector<CFormulaEngine::COLUMN> inputs;
    for (std::size_t i = 0; i < variables.size(); ++i)
        inputs.push_back(CFormulaEngine::COLUMN{variables[i]->GetName(), columns[i].data()});
    for (const EFusion eFusion : {FUSION_ON, FUSION_OFF}) {
        engine.SetFusion(eFusion);
        std::vector<double> results(nRows);
        std::vector<std::int32_t> statuses(nRows, -1);
        ASSERT_EQ(engine.EvaluateColumns(inputs.data(), inputs.size(), nRows, results.data(), statuses.data()),
                  FERR_NONE)
            << engine.GetLastError().m_strMessage;
        for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
            // A value that is no number is refused as a column's result.
            const std::string& strTree = treeOutcomes[nRow];
            const bool bNumberOrError = strTree.rfind("R8 ", 0) == 0 || strTree.rfind("error ", 0) == 0;
            const std::string strExpected = bSelfReference ? ErrorOutcome(FERR_SELF_REFERENCE)
                                            : bNumberOrError ? strTree
                                                             : ErrorOutcome(FERR_BAD_VALUE);
            const std::string strColumns =
                statuses[nRow] == FERR_NONE ? DoubleOutcome(results[nRow]) : ErrorOutcome(statuses[nRow]);
            ASSERT_EQ(strColumns, strExpected) << "row " << nRow << " of the whole-column evaluation, fusion "
                                               << (eFusion == FUSION_ON ? "on" : "off");
        }
    }
    engine.SetFusion(FUSION_ON);
    for (const CDoubleProgram* pProgram : {&fused, &unfused}) {
        const std::vector<std::string> columnOutcomes = ColumnOutcomes(*pProgram, variables, columns, nAngleMode);
        ASSERT_EQ(columnOutcomes.size(), nRows);
        for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
            if (columnOutcomes[nRow] == "marked")
                continue;
            ASSERT_EQ(columnOutcomes[nRow], treeOutcomes[nRow])
                << "row " << nRow << " of the column program of " << pProgram->GetListing();
        }
    }
}

TEST(DifferentialTest, EveryCorpusFormulaGivesOneOutcomeInEveryEvaluator)
{
    std::mt19937 random(25);
    std::size_t nCompiled = 0;
    std::size_t nCompared = 0;
    for (const CCorpusCase& testCase : ReadCorpus(FORMULA_CORPUS_DIR)) {
        SCOPED_TRACE(testCase.m_strWhere + ": " + testCase.m_strFormula);
        CFormulaEngine engine;
        if (RunOnEngine(engine, testCase, nullptr).eStop != CORPUS_READY)
            continue;
        ++nCompiled;
        const CExprNode* pExpression = static_cast<const CBuiltinNode&>(*engine.GetFormula()).GetRight();
        CDoubleProgram fused;
        CDoubleProgram unfused;
        if (!fused.Build(pExpression, FUSION_ON))
            continue;
        ASSERT_TRUE(unfused.Build(pExpression, FUSION_OFF));
        ++nCompared;

        // The case's own inputs, where every variable holds a double, then
        // the random rows.
        std::vector<CVariableEntry*> variables;
        std::vector<std::vector<double>> own;
        for (const CString& strName : engine.ListVariables()) {
            variables.push_back(engine.GetVariables().Find(strName));
            ASSERT_NE(variables.back(), nullptr) << strName;
            const CValue& value = variables.back()->m_value;
            if (value.GetType() == VT_R8)
                own.push_back({value.GetVariant().dblVal});
        }
        if (own.size() == variables.size())
            ExpectEvaluatorsAgree(engine, fused, unfused, variables, own, testCase.m_nAngleMode);
        ExpectEvaluatorsAgree(engine, fused, unfused, variables, RandomColumns(variables.size(), RANDOM_ROWS, random),
                              testCase.m_nAngleMode);
        if (HasFatalFailure())
            return;
    }
    // Most of the corpus computes on doubles; a program that stops covering
    // it would make the comparison hollow.
    EXPECT_GE(nCompared * 2, nCompiled) << nCompared << " of " << nCompiled << " compiled cases compared";
}

}  // namespace

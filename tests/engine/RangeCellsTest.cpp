// A range's cells through everything a client can do to them: formulas
// spliced into cells in the middle of a range, cells shared with plain
// variables and with other ranges, merges that re-bind cells spelled
// otherwise, second compiles and ClearFormula, and aggregates that mix cells
// holding doubles with the other kinds of cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;

std::string Upper(std::string strName)
{
    for (char& ch : strName) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    }
    return strName;
}

// Runs the client's fill loop: each name GetMissingVariable asks for gets its
// number from values (read without regard to case). Answers the names asked,
// joined by spaces, or the failure.
std::string Fill(CFormulaEngine& engine, const std::map<std::string, double>& values)
{
    std::string strAsked;
    for (int nRound = 0; nRound < 1000; ++nRound) {
        const std::string strName = Missing(engine);
        if (strName == "TRUE")
            return strAsked;
        const auto it = values.find(Upper(strName));
        if (it == values.end())
            return strAsked + " [no value for " + strName + "]";
        if (!engine.AssignVariable(CString(strName), Number(it->second).GetVariant()))
            return strAsked + " [refused " + strName + "]";
        strAsked += strAsked.empty() ? strName : " " + strName;
    }
    return strAsked + " [endless]";
}

struct CRangeFlowCase {
    const char* pszFormula;
    std::vector<std::pair<const char*, const char*>> splices;  // a cell and the expression given to it
    const char* pszAsked;                                      // the fill loop's names, in order
    double dExpected;
};

TEST(RangeCellsTest, SplicedSharedAndOverlappingCells)
{
    const std::map<std::string, double> values = {{"A1", 1},  {"A2", 2},  {"A3", 3}, {"A4", 4},
                                                  {"A5", 5},  {"B", 10},  {"B1", 100}, {"B2", 200}};
    const CRangeFlowCase cases[] = {
        // A formula in a middle cell: its variables are asked for in its place.
        {"x = sum(A1:A5)", {{"A3", "b * 2"}}, "A1 A2 b A4 A5", 1 + 2 + 20 + 4 + 5},
        // Cells that are also plain variables of the formula, in either spelling.
        {"x = A2 + sum(A1:A3) * A3", {}, "A2 A1 A3", 2 + 6 * 3},
        {"x = a2 + sum(A1:A3)", {}, "a2 A1 A3", 2 + 6},
        // Overlapping and repeated ranges share their cells.
        {"x = sum(A1:A3) + sum(A2:A4) + sum(A1:A3)", {}, "A1 A2 A3 A4", 6 + 9 + 6},
        {"x = sum(A1:A3) + sum(A2:A4)", {{"A3", "sum(B1:B2)"}}, "A1 A2 B1 B2 A4", 1 + 2 + 300 + 2 + 300 + 4},
        // A spliced formula naming cells of the range, through a range of its
        // own, in the range's spelling and in another.
        {"x = sum(A1:A3)", {{"A1", "A3 * 2"}}, "A3 A2", 6 + 2 + 3},
        {"x = sum(A1:A3)", {{"A2", "sum(A3:A4)"}}, "A1 A3 A4", 1 + 7 + 3},
        {"x = sum(A1:A3)", {{"A2", "sum(a3:a4)"}}, "A1 a3 a4", 1 + 7 + 3},
        // A spliced range's new cells come into the engine from the formula's
        // own table, beside one that the engine has already.
        {"x = sum(A1:A3)", {{"A2", "sum(A3:A5)"}}, "A1 A3 A4 A5", 1 + 12 + 3},
        {"x = b + sum(A1:A2)", {{"b", "sum(B1:B2) * 2"}}, "B1 B2 A1 A2", 600 + 3},
        // Two splices, the second into a cell of the first's formula.
        {"x = mean(A1:A4)", {{"A2", "A5 + b"}, {"A5", "B1 - A1"}}, "A1 B1 b A3 A4", (1 + 109 + 3 + 4) / 4.0},
    };
    for (const CRangeFlowCase& c : cases) {
        SCOPED_TRACE(c.pszFormula);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszFormula), 0);
        for (const auto& [pszCell, pszFormula] : c.splices) {
            SCOPED_TRACE(pszCell);
            ASSERT_TRUE(engine.AssignVariable(pszCell, Text(("q = " + std::string(pszFormula)).c_str()).GetVariant()))
                << engine.GetLastError().m_strMessage;
        }
        EXPECT_EQ(Fill(engine, values), c.pszAsked);
        std::int32_t nStatus = -1;
        EXPECT_EQ(Calculate(engine, &nStatus), c.dExpected) << "status " << nStatus;
    }
}

// A second compile keeps the values of the cells both ranges hold; ClearFormula
// forgets every cell, and a range compiled afterwards asks for all of them.
TEST(RangeCellsTest, RecompiledAndClearedRanges)
{
    const std::map<std::string, double> values = {{"A1", 1}, {"A2", 2}, {"A3", 3}, {"A4", 4}, {"A5", 5}};
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = sum(A1:A3)"), 0);
    ASSERT_TRUE(engine.AssignVariable("A2", Text("q = A5 * 10").GetVariant()));
    EXPECT_EQ(Fill(engine, values), "A1 A5 A3");
    EXPECT_EQ(Calculate(engine), 54.0);

    ASSERT_EQ(engine.Compile("y = sum(A2:A5)"), 0);
    EXPECT_EQ(Fill(engine, values), "A2 A4");
    EXPECT_EQ(Calculate(engine), 14.0);

    engine.ClearFormula();
    EXPECT_EQ(engine.GetVariables().GetCount(), 0u);
    ASSERT_EQ(engine.Compile("y = sum(A2:A5)"), 0);
    EXPECT_EQ(Fill(engine, values), "A2 A3 A4 A5");
    EXPECT_EQ(Calculate(engine), 14.0);
}

// Doubles, integers, empty cells and formulas in one long range: each
// aggregate of the range gives, to the last bit, what the same aggregate of
// the range's array gives.
TEST(RangeCellsTest, MixedLongRangeAggregatesAsItsArray)
{
    constexpr int CELLS = 40;
    auto fill = [](CFormulaEngine& engine) {
        for (int i = 1; i <= CELLS; ++i) {
            const CString strCell = "A" + CString(std::to_string(i));
            CValue value = Number(0.1 * i + 1e8 / i);
            if (i == 7)
                value = Long(7);
            else if (i == 13)
                value = Text("q = A1 / 3");
            else if (i == 29)
                value = Text("q = sum(A1:A3) - 0.3");
            else if (i == 20)
                continue;  // left empty
            ASSERT_TRUE(engine.AssignVariable(strCell, value.GetVariant())) << strCell;
        }
    };
    const CString strRange = "A1:A" + CString(std::to_string(CELLS));
    ExpectAggregatesMatchArray(strRange, fill);
}

}  // namespace

// No text may crash the engine or exhaust the machine: whatever exceeds the
// engine's limits gets FERR_OUT_OF_MEMORY before it is built, and whatever is
// accepted can be evaluated, cloned, rendered, solved and destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/CompileLimits.h"
#include "compiler/Compiler.h"
#include "engine/FormulaEngine.h"
#include "values/FormulaError.h"
#include "variables/VariableTable.h"

namespace {

std::string Repeat(const std::string& strPiece, std::size_t nTimes)
{
    std::string strResult;
    strResult.reserve(strPiece.size() * nTimes);
    for (std::size_t i = 0; i < nTimes; ++i)
        strResult += strPiece;
    return strResult;
}

// A conditional nested nDepth deep in its else-branch.
std::string NestedConditional(std::size_t nDepth)
{
    return "y = " + Repeat("if(a > 0, 1, ", nDepth) + "2" + Repeat(")", nDepth);
}

// A conditional nested nDepth deep in its condition's left side.
std::string NestedCondition(std::size_t nDepth)
{
    return "y = " + Repeat("if(", nDepth) + "a" + Repeat(" > 0, 1, 2)", nDepth);
}

TEST(LimitsTest, HugeOrDeepTextsGetAStatus)
{
    struct {
        const char* pszWhat;
        std::string strText;
        std::int32_t nStatus;
    } const cases[] = {
        {"parentheses 100000 deep", "y = " + Repeat("(", 100000) + "1" + Repeat(")", 100000), 0},
        {"prefix minus 100000 deep", "y = " + Repeat("-", 100000) + "1", FERR_OUT_OF_MEMORY},
        {"functions 5000 deep", "y = " + Repeat("sqrt(", 5000) + "1" + Repeat(")", 5000), FERR_OUT_OF_MEMORY},
        {"conditionals 5000 deep", NestedConditional(5000), FERR_OUT_OF_MEMORY},
        {"conditionals as deep as allowed", NestedConditional(LIMIT_CONDITIONAL_NESTING), 0},
        {"conditionals one deeper than allowed", NestedConditional(LIMIT_CONDITIONAL_NESTING + 1), FERR_OUT_OF_MEMORY},
        {"conditions as deep as allowed", NestedCondition(LIMIT_CONDITIONAL_NESTING), 0},
        {"conditions one deeper than allowed", NestedCondition(LIMIT_CONDITIONAL_NESTING + 1), FERR_OUT_OF_MEMORY},
        {"one deeper than allowed, without its parenthesis",
         "y = " + Repeat("if(a > 0, 1, ", LIMIT_CONDITIONAL_NESTING) + "if" + Repeat(")", LIMIT_CONDITIONAL_NESTING),
         FERR_SYNTAX},
        {"too deep, and a syntax error in an outer piece",
         "y = if(a > 0, 1 +, " + NestedConditional(LIMIT_CONDITIONAL_NESTING).substr(4) + ")", FERR_OUT_OF_MEMORY},
        {"a sum of 5000 terms", "y = 1" + Repeat("+1", 5000), FERR_OUT_OF_MEMORY},
        {"a text of 2 MiB", "y = " + Repeat("1+", 1u << 20) + "1", FERR_OUT_OF_MEMORY},
        {"a range of two billion cells", "y = sum(A1:A2000000000)", FERR_OUT_OF_MEMORY},
        {"rows beyond 32 bits", "y = sum(A1:A99999999999)", FERR_SYNTAX},
        {"ranges adding up beyond the limit", "y = sum(A1:A10) + sum(B1:B" + std::to_string(LIMIT_RANGE_CELLS - 5) + ")",
         FERR_OUT_OF_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(c.strText), c.nStatus);
    }
}

// The pieces of a conditional are parts of the one text: their cells add up
// with each other's and with the rest of the statement's.
TEST(LimitsTest, ConditionalPiecesShareTheTextsLimits)
{
    const std::string strLarge = "sum(B1:B" + std::to_string(LIMIT_RANGE_CELLS - 5) + ")";
    const std::string texts[] = {
        "y = if(sum(A1:A10) > 0, 1, " + strLarge + ")",
        "y = sum(A1:A10) + if(a > 0, 1, " + strLarge + ")",
        "y = if(a > 0, 1, " + strLarge + ") + sum(A1:A10)",
        "y = if(a > 0, if(b > 0, sum(A1:A10), 1), " + strLarge + ")",
    };
    for (const std::string& strText : texts) {
        SCOPED_TRACE(strText);
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(strText), FERR_OUT_OF_MEMORY);
        EXPECT_EQ(engine.GetVariables().GetCount(), 0u);
    }
}

// A text naming many cells is refused before any cell is built when it goes
// beyond a limit or has a syntax error anywhere; one that compiles has its
// variables in the order of the text, as any other. The compiler works on a
// table of its own here, so what it added before failing stays to be counted.
TEST(LimitsTest, TextsNamingManyCellsBuildNoneWhenTheyFail)
{
    const std::string strAtLimit = "sum(A1:A" + std::to_string(LIMIT_RANGE_CELLS) + ")";
    struct {
        std::string strText;
        std::int32_t nStatus;
        std::vector<std::string> firstNames;  // the table's first entries after Compile
        std::uint32_t nVariables;             // entries the compiler leaves in its table
    } const cases[] = {
        {"y = " + strAtLimit + " +", FERR_SYNTAX, {}, 0},
        {"y = " + strAtLimit + " + 1 2", FERR_SYNTAX, {}, 0},
        {"y = " + strAtLimit + " + sum(B1:B2)", FERR_OUT_OF_MEMORY, {}, 0},
        {"y = if(a > 0, " + strAtLimit + ", sum(B1:B2))", FERR_OUT_OF_MEMORY, {}, 0},
        {"y = if(a > 0, " + strAtLimit + ", 1 +)", FERR_SYNTAX, {}, 0},
        {"y = b + " + strAtLimit, 0, {"y", "b", "A1", "A2"}, static_cast<std::uint32_t>(LIMIT_RANGE_CELLS + 2)},
        {"y = if(c > 0, sum(A1:A70000), d) + e", 0, {"y", "result", "c", "A1"}, 70005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText.substr(0, 60));
        CVariableTable table;
        std::int32_t nStatus = 0;
        try {
            CCompiler(table, 1).Compile(c.strText);
        } catch (const CFormulaError& error) {
            nStatus = error.m_nCode;
        } catch (const CStackUnderflow&) {
            nStatus = FERR_SYNTAX;
        }
        EXPECT_EQ(nStatus, c.nStatus);
        EXPECT_EQ(table.GetCount(), c.nVariables);
        for (std::uint32_t i = 0; i < c.firstNames.size(); ++i) {
            const CVariableEntry* pEntry = table.GetAt(i);
            ASSERT_NE(pEntry, nullptr) << "entry " << i;
            EXPECT_EQ(std::string(pEntry->GetName()), c.firstNames[i]) << "entry " << i;
        }
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(c.strText), c.nStatus);
    }
}

TEST(LimitsTest, DeepestAcceptedTreesWork)
{
    const std::string texts[] = {
        "y = " + Repeat("-", LIMIT_TREE_DEPTH - 3) + "x",
        "y = " + Repeat("sqrt(", LIMIT_TREE_DEPTH - 3) + "x" + Repeat(")", LIMIT_TREE_DEPTH - 3),
        NestedConditional(LIMIT_CONDITIONAL_NESTING - 1),
    };
    for (const std::string& strText : texts) {
        SCOPED_TRACE(strText.substr(0, 40));
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(strText), 0);
        CValue one;
        one.SetDouble(1);
        engine.AssignVariable("x", one.GetVariant());
        engine.AssignVariable("a", one.GetVariant());
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(engine.Calculate(&result), 0);
        VariantClear(&result);
        std::int32_t nStatus = -1;
        engine.SolveFor("x", &nStatus);
        EXPECT_NE(nStatus, -1);
        std::unique_ptr<CExprNode> pClone = engine.GetFormula()->CloneTree();
        EXPECT_EQ(pClone->GetText(), engine.GetFormula()->GetText());
    }
}

TEST(LimitsTest, SplicingCannotGrowATreeBeyondTheLimits)
{
    // Each assignment doubles the tree; the engine refuses once it would not fit.
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a0 + a0"), 0);
    bool bRefused = false;
    for (int i = 0; i < 40 && !bRefused; ++i) {
        CValue formula;
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        const std::string strNext = "a" + std::to_string(i + 1);
        text.bstrVal = AllocBstr("q = " + strNext + " + " + strNext);
        formula.Attach(text);
        bRefused = !engine.AssignVariable("a" + std::to_string(i), formula.GetVariant());
    }
    EXPECT_TRUE(bRefused);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(engine.Calculate(&result), 0);
}

}  // namespace

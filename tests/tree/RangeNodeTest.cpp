// A range as an array value: one element per cell, lower bound 0, built from
// the cells' values at the moment of evaluation.
#include <gtest/gtest.h>

#include "tests/support/ValueText.h"
#include "tests/tree/TreeTestSupport.h"

using namespace treetest;

namespace {

class RangeNodeTest : public CTreeTest {
protected:
    // Builds the range A1:A3 over the fixture's entries. m_vars creates an entry the first time
    // its name is looked up, so the cells start with no value.
    std::unique_ptr<CRangeNode> ThreeCells()
    {
        return Range("A1:A3", {m_vars["A1"], m_vars["A2"], m_vars["A3"]});
    }

    // Gives a cell a text value. The VARIANT goes to the entry through Attach and is not cleared
    // here. Setting m_bHasValue makes FindUnsetVariable pass over the cell.
    void SetText(const char* szName, const char* szText)
    {
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = AllocBstr(szText);
        CVariableEntry* pEntry = m_vars[szName];
        pEntry->m_value.Attach(text);
        pEntry->m_bHasValue = 1;
    }
};

// The elements of an array value, each as Describe writes it.
std::vector<std::string> Elements(const CValue& value)
{
    std::vector<std::string> elements;
    VARIANT array = value.GetVariant();
    // Anything but a one-dimensional array of VARIANTs records a failure and returns an empty
    // list, so the caller's comparison also fails and the trace shows the type.
    if (array.vt != (VT_ARRAY | VT_VARIANT)) {
        ADD_FAILURE() << "not an array of variants: type " << array.vt;
        return elements;
    }
    EXPECT_EQ(SafeArrayGetDim(array.parray), 1u);
    // If a bound call fails, nUpper stays -1 and the loop reads no element.
    LONG nLower = -1;
    LONG nUpper = -1;
    EXPECT_EQ(SafeArrayGetLBound(array.parray, 1, &nLower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.parray, 1, &nUpper), S_OK);
    EXPECT_EQ(nLower, 0);
    void* pData = nullptr;
    // SafeArrayAccessData locks the array for direct reading. The matching SafeArrayUnaccessData
    // below releases that lock.
    EXPECT_EQ(SafeArrayAccessData(array.parray, &pData), S_OK);
    const auto* pElements = static_cast<const VARIANT*>(pData);
    // An array with no elements has upper bound -1, so nothing is added. This is how the range
    // with no cells yields an empty list.
    for (LONG i = 0; i <= nUpper; ++i)
        elements.push_back(Describe(pElements[i]));
    SafeArrayUnaccessData(array.parray);
    return elements;
}

using Texts = std::vector<std::string>;

TEST_F(RangeNodeTest, EvaluatesToOneElementPerCell)
{
    auto pRange = ThreeCells();
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"EMPTY", "EMPTY", "EMPTY"}));

    m_vars.Set("A1", 1);
    SetText("A3", "abc");
    // Elements follow the order of the cells. A2 still has no value, so it gives EMPTY.
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"R8 1", "EMPTY", "BSTR abc"}));

    // The array holds copies: changing a cell afterwards leaves it alone.
    CValue value = pRange->Evaluate(ANGLE_RADIANS);
    // The range is evaluated again below to show that only the new evaluation sees the changed
    // cells.
    m_vars.Set("A1", 9);
    SetText("A3", "xyz");
    EXPECT_EQ(Elements(value), (Texts{"R8 1", "EMPTY", "BSTR abc"}));
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"R8 9", "EMPTY", "BSTR xyz"}));
}

TEST_F(RangeNodeTest, EmptySlotsGiveEmptyElements)
{
    auto pRange = ThreeCells();
    m_vars.Set("A1", 1);
    m_vars.Set("A2", 2);
    // The cleared slots stay as children, so the count is still 3. They evaluate to EMPTY,
    // reference nothing, report no unset variable, and the range's text survives cloning.
    pRange->DeleteCells();
    ASSERT_EQ(pRange->GetChildCount(), 3u);
    EXPECT_TRUE(pRange->GetChild(0).IsEmpty());
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"EMPTY", "EMPTY", "EMPTY"}));
    EXPECT_EQ(pRange->FindReference("A1"), REF_NONE);
    EXPECT_EQ(pRange->FindUnsetVariable(ANGLE_RADIANS), "");
    EXPECT_EQ(pRange->CloneTree()->GetText(), "A1:A3");

    // A range built with no cells at all evaluates to an empty array.
    CRangeNode none("B1:B2");
    EXPECT_EQ(Elements(none.Evaluate(ANGLE_RADIANS)), Texts{});
}

TEST_F(RangeNodeTest, CellsAreBoundAndNamedByTheirEntries)
{
    // The text is kept as written in lower case. The cells are found through m_vars, which ignores
    // case.
    auto pRange = Range("a1:A2", {m_vars["A1"], m_vars["A2"]});
    // A cell is a child as its entry alone: reading it makes no node.
    ASSERT_EQ(pRange->GetChildCount(), 2u);
    const EXPR_CHILD cell = pRange->GetChild(1);
    EXPECT_EQ(cell.pNode, nullptr);
    EXPECT_EQ(cell.pCell, m_vars["A2"]);
    // The child's entry named A2 matches "a2" regardless of case.
    EXPECT_EQ(cell.FindReference("a2"), REF_SELF);
    EXPECT_EQ(pRange->GetChild(1).pNode, nullptr);
    // The first cell without a value, in cell order, is reported by its entry's name.
    EXPECT_EQ(pRange->FindUnsetVariable(ANGLE_RADIANS), "A1");
    m_vars.Set("A1", 1);
    EXPECT_EQ(pRange->FindUnsetVariable(ANGLE_RADIANS), "A2");
    m_vars.Set("a2", 1);
    EXPECT_EQ(pRange->FindUnsetVariable(ANGLE_RADIANS), "");
}

// A cell given a formula holds its own copy of it: the text stays as
// written, the element holds the formula's value.
TEST_F(RangeNodeTest, SubstitutedCellHoldsItsOwnCopy)
{
    auto pRange = ThreeCells();
    m_vars.Set("A1", 1);
    m_vars.Set("x", 4);
    NodePtr pFormula = Op(m_b.multiply, Var("x"), Num(10));
    // Substitution replaces cell a2 with a copy of the formula, so the reset below must not affect
    // the range. The element becomes x*10 = 4*10 = 40. After substitution "x" is reported as
    // REF_BOTH and "A2" as no reference.
    pRange->Substitute("a2", pFormula.get());
    pFormula.reset();
    EXPECT_EQ(pRange->GetText(), "A1:A3");
    ASSERT_NE(pRange->GetChild(1).pNode, nullptr);
    EXPECT_EQ(pRange->GetChild(1).pNode->GetText(), "(x*10)");
    EXPECT_EQ(pRange->GetChild(0).pCell, m_vars["A1"]);
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"R8 1", "R8 40", "EMPTY"}));
    EXPECT_EQ(pRange->FindReference("x"), REF_BOTH);
    EXPECT_EQ(pRange->FindReference("A2"), REF_NONE);
    EXPECT_EQ(pRange->FindUnsetVariable(ANGLE_RADIANS), "A3");
}

// An error in a cell discards the array, strings already copied included
// (the sanitizer build checks that nothing leaks).
TEST_F(RangeNodeTest, ErrorInACellPassesOn)
{
    auto pRange = ThreeCells();
    SetText("A1", "abc");
    // With zero set to 0, the formula 1/zero in cell A2 fails after A1's text has already been
    // copied.
    NodePtr pFormula = Op(m_b.divide, Num(1), Var("zero"));
    m_vars.Set("zero", 0);
    pRange->Substitute("A2", pFormula.get());
    try {
        pRange->Evaluate(ANGLE_RADIANS);
        ADD_FAILURE() << "no error";
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_DIVIDE_BY_ZERO);
    }
    // With zero set to 2, the same range now gives 1/2 = 0.5, so the failed evaluation left it
    // usable.
    m_vars.Set("zero", 2);
    EXPECT_EQ(Elements(pRange->Evaluate(ANGLE_RADIANS)), (Texts{"BSTR abc", "R8 0.5", "EMPTY"}));
}

TEST_F(RangeNodeTest, DeepCopySharesNoNode)
{
    auto pRange = ThreeCells();
    m_vars.Set("A1", 1);
    m_vars.Set("A2", 2);
    m_vars.Set("A3", 3);
    NodePtr pClone = pRange->CloneTree();
    // CollectNodes follows only child nodes, and bound cells have none. Sharing here means the
    // range node itself or a substituted node.
    EXPECT_TRUE(SharedNodes(*pRange, *pClone).empty());
    pRange.reset();
    EXPECT_EQ(pClone->GetText(), "A1:A3");
    EXPECT_EQ(Elements(pClone->Evaluate(ANGLE_RADIANS)), (Texts{"R8 1", "R8 2", "R8 3"}));

    NodePtr pSecond = pClone->CloneTree();
    pClone.reset();
    EXPECT_EQ(Elements(pSecond->Evaluate(ANGLE_RADIANS)), (Texts{"R8 1", "R8 2", "R8 3"}));
}

TEST_F(RangeNodeTest, SumsThroughTheAggregate)
{
    m_vars.Set("A1", 1);
    m_vars.Set("A2", 2);
    m_vars.Set("A3", 4);
    // The one-operand Op puts the range as the right child. The sum is 1+2+4 = 7.
    NodePtr pSum = Op(m_b.sum, ThreeCells());
    EXPECT_EQ(pSum->Evaluate(ANGLE_RADIANS).GetDouble(), 7.0);
}

}  // namespace

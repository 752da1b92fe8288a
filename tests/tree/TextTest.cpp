// Text rendering: the dump that the solver hands to clients and that the
// other tree tests compare against.
#include <gtest/gtest.h>

#include "builtins/BuiltinCatalogue.h"
#include "compiler/TokenClassifier.h"
#include "tests/tree/TreeTestSupport.h"

using namespace treetest;

namespace {

class TextTest : public CTreeTest {};

TEST_F(TextTest, BuiltinAndLeafNodes)
{
    struct Row {
        NodePtr pTree;
        const char* szExpected;
    };
    std::vector<Row> rows;
    // Function notation with two, one and no operands.
    rows.push_back({Op(m_b.atan2, Var("y"), Var("x")), "atan2(y,x)"});
    rows.push_back({Op(m_b.sum, Var("x")), "sum(x)"});
    rows.push_back({Op(m_b.atan2, Var("y"), nullptr), "atan2(y)"});
    rows.push_back({Op(m_b.random, nullptr), "rnd()"});
    // Infix in parentheses, with and without a left operand; class 5 bare.
    rows.push_back({Op(m_b.add, Var("x"), Var("Rate")), "(x+Rate)"});
    rows.push_back({Op(m_b.negate, Var("x")), "(-x)"});
    rows.push_back({Op(m_b.add, nullptr, nullptr), "(+)"});
    rows.push_back({Op(m_b.assign, Var("t"), Op(m_b.add, Var("x"), Num(1))), "t=(x+1)"});
    rows.push_back({Op(m_b.assign, nullptr, Var("x")), "=x"});
    rows.push_back({Op(m_b.multiply, Op(m_b.add, Var("a"), Var("b")),
                       Op(m_b.sum, Range("A1:A3", {m_vars["A1"], m_vars["A2"], m_vars["A3"]}))),
                    "((a+b)*sum(A1:A3))"});
    // A range keeps its text as written, whatever its cells are called.
    rows.push_back({Range("a1:A3", {m_vars["A1"], m_vars["A2"], m_vars["A3"]}), "a1:A3"});
    rows.push_back({Range("Q01:Q02", {m_vars["Q1"], m_vars["Q2"]}), "Q01:Q02"});
    rows.push_back({Var("x.1"), "x.1"});
    rows.push_back({std::make_unique<CVariableNode>("rate 2", nullptr), "rate 2"});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.szExpected);
        EXPECT_EQ(row.pTree->GetText(), row.szExpected);
    }
}

TEST_F(TextTest, Conditional)
{
    const CBuiltinEntry* pWord = g_catalogue.FindById(BUILTIN_CONDITIONAL, NAMESET_USER);
    ASSERT_NE(pWord, nullptr);
    const CString strWord = pWord->m_strName;

    struct Row {
        NodePtr pTree;
        CString strExpected;
    };
    std::vector<Row> rows;
    rows.push_back({If(Op(m_b.less, Var("x"), Num(1)), Var("a"), Op(m_b.negate, Var("b"))),
                    strWord + "((x<1),a,(-b))"});
    rows.push_back({If(Var("c"), If(Var("d"), Num(1), Num(2)), Num(3)),
                    strWord + "(c," + strWord + "(d,1,2),3)"});
    rows.push_back({If(nullptr, Var("a"), Var("b")), strWord + "("});
    rows.push_back({If(Var("c"), nullptr, Var("b")), strWord + "("});
    rows.push_back({If(Var("c"), Var("a"), nullptr), strWord + "("});
    rows.push_back({std::make_unique<CConditionalNode>(), strWord + "("});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strExpected);
        EXPECT_EQ(row.pTree->GetText(), row.strExpected);
    }
}

// Numbers render in plain decimal digits, so that the text, compiled again,
// gives the same number; the held value keeps its type.
TEST_F(TextTest, Constants)
{
    struct Row {
        double dValue;
        CString strExpected;
    };
    const Row rows[] = {
        {2.5, "2.5"},
        {0, "0"},
        {100, "100"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {123456789012345.0, "123456789012345"},
        {1.25e15, "1250000000000000"},
        {1e-300, "0." + CString(299, '0') + "1"},
        {-2.5e30, "-2500000000000000000000000000000"},
        {-1.5e-7, "-0.00000015"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strExpected);
        CValue value;
        value.SetDouble(row.dValue);
        CConstantNode node(value);
        EXPECT_EQ(node.GetText(), row.strExpected);
        CValue held = node.Evaluate(ANGLE_RADIANS);
        EXPECT_EQ(held.GetType(), VT_R8);
        EXPECT_EQ(held.GetDouble(), row.dValue);
        if (row.dValue >= 0) {
            EXPECT_TRUE(CTokenClassifier::IsNumber(node.GetText()));
            EXPECT_EQ(CTokenClassifier::NumberValue(node.GetText()), row.dValue);
        }
    }
}

TEST_F(TextTest, ConstantsOfOtherTypes)
{
    CValue integer;
    integer.SetLong(-42);
    EXPECT_EQ(CConstantNode(integer).GetText(), "-42");

    // A text value is shown as it is, exponent or not.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = AllocBstr("1E+5");
    CValue textValue;
    textValue.Attach(text);
    CConstantNode textNode(textValue);
    EXPECT_EQ(textNode.GetText(), "1E+5");
    EXPECT_EQ(textNode.Evaluate(ANGLE_RADIANS).GetType(), VT_BSTR);

    // An array has no text form.
    m_vars.Set("A1", 1);
    CConstantNode arrayNode(Range("A1:A2", {m_vars["A1"], m_vars["A2"]})->Evaluate(ANGLE_RADIANS));
    EXPECT_EQ(arrayNode.GetText(), "");
    EXPECT_EQ(arrayNode.Evaluate(ANGLE_RADIANS).GetType(), VT_ARRAY | VT_VARIANT);

    EXPECT_EQ(CConstantNode().GetText(), "");
}

}  // namespace

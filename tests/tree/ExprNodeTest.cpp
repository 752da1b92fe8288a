// Behaviour every node class shares: evaluation order, reference codes,
// substitution, binding, the search for unset variables, and copies.
#include <gtest/gtest.h>

#include "tests/tree/TreeTestSupport.h"

using namespace treetest;

namespace {

// The fixture supplies m_b, whose members name builtin entries, and m_vars, whose [] operator
// gives a CVariableEntry* and whose Set gives a variable a value.
class ExprNodeTest : public CTreeTest {};

// Children are evaluated in order (left before right, condition before the
// chosen branch, cells in order) and an error stops the evaluation there.
TEST_F(ExprNodeTest, EvaluationOrderAndErrors)
{
    struct Row {
        NodePtr pTree;
        const char* szLog;     // the probes evaluated, in order
        std::int32_t nError;   // FERR_NONE: the tree answers dValue
        double dValue;
    };
    // All probes append their letters to this one log, which is cleared before each row.
    std::string log;
    // Builds a range R1:Rn over the entries R1 to Rn and puts each probe in place of its cell's
    // variable. It then wraps the range in sum, so evaluation runs the probes in cell order.
    // Substitute copies every cell, so the probes in the range keep working after cells is gone.
    auto range = [&](std::vector<NodePtr> cells) {
        std::vector<CVariableEntry*> entries;
        for (std::size_t i = 0; i < cells.size(); ++i)
            entries.push_back(m_vars["R" + std::to_string(i + 1)]);
        auto pRange = Range("R1:R" + std::to_string(cells.size()), entries);
        for (std::size_t i = 0; i < cells.size(); ++i)
            pRange->Substitute("R" + std::to_string(i + 1), cells[i].get());
        return Op(m_b.sum, std::move(pRange));
    };

    std::vector<Row> rows;
    // 1 + 2 gives 3, and both sides are logged.
    rows.push_back({Op(m_b.add, Probe(log, 'a', 1), Probe(log, 'b', 2)), "ab", FERR_NONE, 3});
    // The left error ends the evaluation, so b never runs and its overflow is never raised.
    rows.push_back({Op(m_b.add, Probe(log, 'a', 0, FERR_DIVIDE_BY_ZERO),
                       Probe(log, 'b', 0, FERR_OVERFLOW)),
                    "a", FERR_DIVIDE_BY_ZERO, 0});
    // The left side succeeds, and the right side's error comes through.
    rows.push_back({Op(m_b.add, Probe(log, 'a', 1), Probe(log, 'b', 0, FERR_OVERFLOW)), "ab",
                    FERR_OVERFLOW, 0});
    // A literal zero divisor raises only after the left operand has been evaluated.
    rows.push_back({Op(m_b.divide, Probe(log, 'a', 1), Num(0)), "a", FERR_DIVIDE_BY_ZERO, 0});
    // 0 < 1 is true, so t is evaluated and e's error is never reached.
    rows.push_back({If(Op(m_b.less, Probe(log, 'c', 0), Probe(log, 'd', 1)), Probe(log, 't', 7),
                       Probe(log, 'e', 0, FERR_DIVIDE_BY_ZERO)),
                    "cdt", FERR_NONE, 7});
    // 1 < 0 is false, so t's error is skipped and e gives 9.
    rows.push_back({If(Op(m_b.less, Probe(log, 'c', 1), Probe(log, 'd', 0)),
                       Probe(log, 't', 0, FERR_DIVIDE_BY_ZERO), Probe(log, 'e', 9)),
                    "cde", FERR_NONE, 9});
    // A failing condition stops the evaluation before either branch runs.
    rows.push_back({If(Probe(log, 'c', 0, FERR_OVERFLOW), Probe(log, 't', 7), Probe(log, 'e', 9)),
                    "c", FERR_OVERFLOW, 0});
    {
        std::vector<NodePtr> cells;
        cells.push_back(Probe(log, 'a', 1));
        cells.push_back(Probe(log, 'b', 2));
        cells.push_back(Probe(log, 'c', 4));
        // The sum is 1 + 2 + 4 = 7.
        rows.push_back({range(std::move(cells)), "abc", FERR_NONE, 7});
    }
    {
        std::vector<NodePtr> cells;
        cells.push_back(Probe(log, 'a', 1));
        cells.push_back(Probe(log, 'b', 0, FERR_OVERFLOW));
        cells.push_back(Probe(log, 'c', 4));
        // b's error stops the sum before c.
        rows.push_back({range(std::move(cells)), "ab", FERR_OVERFLOW, 0});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.pTree->GetText());
        log.clear();
        if (row.nError == FERR_NONE) {
            CValue value = row.pTree->Evaluate(ANGLE_RADIANS);
            EXPECT_EQ(value.GetDouble(), row.dValue);
        } else {
            try {
                row.pTree->Evaluate(ANGLE_RADIANS);
                ADD_FAILURE() << "no error, expected " << row.nError;
            } catch (const CFormulaError& error) {
                EXPECT_EQ(error.m_nCode, row.nError);
            }
        }
        // The log is checked whether the row succeeded or threw.
        EXPECT_EQ(log, row.szLog);
    }
}

// An absent condition, an absent chosen branch, a variable with a null entry and a variable never
// given a value all evaluate to VT_EMPTY. In the third case the condition 1 selects the missing
// then branch; in the fourth, 0 selects the missing else branch.
TEST_F(ExprNodeTest, AbsentPartsEvaluateEmpty)
{
    std::vector<NodePtr> trees;
    trees.push_back(std::make_unique<CConditionalNode>());
    trees.push_back(If(nullptr, Num(1), Num(2)));
    trees.push_back(If(Num(1), nullptr, Num(2)));
    trees.push_back(If(Num(0), Num(1), nullptr));
    trees.push_back(std::make_unique<CVariableNode>("u", nullptr));
    trees.push_back(Var("never_set"));
    for (const NodePtr& pTree : trees) {
        SCOPED_TRACE(pTree->GetText());
        EXPECT_EQ(pTree->Evaluate(ANGLE_RADIANS).GetType(), VT_EMPTY);
    }
}

TEST_F(ExprNodeTest, FindReferenceCodes)
{
    std::vector<NodePtr> trees;
    trees.push_back(Var("x"));                                              // 0
    trees.push_back(Op(m_b.add, Var("x"), Var("y")));                       // 1
    trees.push_back(Op(m_b.multiply, Var("x"), Var("X")));                  // 2
    trees.push_back(Op(m_b.multiply, Op(m_b.add, Var("x"), Var("y")), Var("x")));  // 3
    trees.push_back(Op(m_b.negate, Var("x")));                              // 4
    trees.push_back(Num(2));                                                // 5
    trees.push_back(If(Op(m_b.less, Var("x"), Var("y")), Var("a"), Var("b")));     // 6
    trees.push_back(If(Op(m_b.less, Var("x"), Var("x")), Var("z"), Var("z")));     // 7
    trees.push_back(If(Op(m_b.less, Num(1), Var("z")), Var("z"), Var("b")));       // 8
    trees.push_back(Range("A1:A3", {m_vars["A1"], m_vars["A2"], m_vars["A3"]}));  // 9
    trees.push_back(Op(m_b.add, Var("rate"), Num(1)));                      // 10

    struct Row {
        std::size_t nTree;
        const char* szName;
        int nExpected;
    };
    // Names match without regard to case. In tree 3, x is in both operands and y only on the left.
    // Negation keeps its operand on the right. In tree 6, x and y appear only in the condition, so
    // its sides answer. In tree 8, z is in both the then branch and the condition, and the branch
    // wins with REF_LEFT. The range's own text is no reference.
    const Row rows[] = {
        {0, "x", REF_SELF},  {0, "X", REF_SELF},  {0, "y", REF_NONE},  {0, "xx", REF_NONE},
        {1, "x", REF_LEFT},  {1, "y", REF_RIGHT}, {1, "Y", REF_RIGHT}, {1, "z", REF_NONE},
        {2, "x", REF_BOTH},  {2, "X", REF_BOTH},  {3, "x", REF_BOTH},  {3, "y", REF_LEFT},
        {4, "x", REF_RIGHT}, {5, "x", REF_NONE},
        // The branches decide; the condition answers only when they do not.
        {6, "x", REF_LEFT},  {6, "y", REF_RIGHT}, {6, "a", REF_LEFT},  {6, "b", REF_RIGHT},
        {6, "c", REF_NONE},  {7, "x", REF_BOTH},  {7, "z", REF_BOTH},  {8, "z", REF_LEFT},
        {8, "b", REF_RIGHT},
        // A cell of a range is in both operands.
        {9, "A2", REF_BOTH}, {9, "a3", REF_BOTH}, {9, "A4", REF_NONE}, {9, "A1:A3", REF_NONE},
        {10, "rate", REF_LEFT}, {10, "Rate", REF_LEFT}, {10, "RATE", REF_LEFT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(trees[row.nTree]->GetText() + " ? " + row.szName);
        EXPECT_EQ(trees[row.nTree]->FindReference(row.szName), row.nExpected);
    }
}

// Every site of the variable gets its own deep copy; the replacement stays
// the caller's and can go at once.
TEST_F(ExprNodeTest, SubstituteGivesEachSiteItsOwnCopy)
{
    struct Row {
        NodePtr pTree;
        const char* szName;
        CString strExpected;
    };
    // The text of an all-empty conditional is used as the opening of the expected text, so the
    // expectation does not spell out the conditional's keyword.
    const CString strKeyword = If(nullptr, nullptr, nullptr)->GetText();
    std::vector<Row> rows;
    // Both x and X are replaced, because names match without regard to case.
    rows.push_back({Op(m_b.add, Var("x"), Var("X")), "x", "((y*2)+(y*2))"});
    rows.push_back({Op(m_b.add, Op(m_b.negate, Var("x")), Num(1)), "X", "((-(y*2))+1)"});
    rows.push_back({If(Op(m_b.less, Var("x"), Num(1)), Var("x"), Var("z")), "x",
                    strKeyword + "((y*2)<1),(y*2),z)"});
    rows.push_back({Op(m_b.add, Var("a"), Var("b")), "x", "(a+b)"});
    // A root variable stays as it is, because only a parent swaps a child.
    rows.push_back({Var("x"), "x", "x"});  // a node is replaced only by its parent

    m_vars.Set("y", 3);
    m_vars.Set("z", 5);
    m_vars.Set("a", 1);
    m_vars.Set("b", 2);
    for (Row& row : rows) {
        SCOPED_TRACE(row.pTree->GetText());
        NodePtr pReplacement = Op(m_b.multiply, Var("y"), Num(2));
        row.pTree->Substitute(row.szName, pReplacement.get());
        // The replacement is destroyed before any check, so each site must hold its own copy.
        pReplacement.reset();
        EXPECT_EQ(row.pTree->GetText(), row.strExpected);
    }

    auto& sum = static_cast<CBuiltinNode&>(*rows[0].pTree);
    EXPECT_TRUE(SharedNodes(*sum.GetLeft(), *sum.GetRight()).empty());
    // With y = 3 the rows give (6 + 6) = 12 and (-6 + 1) = -5. In the third row 6 < 1 is false, so
    // it gives z = 5. The fourth is 1 + 2 = 3.
    EXPECT_EQ(rows[0].pTree->Evaluate(ANGLE_RADIANS).GetDouble(), 12.0);
    EXPECT_EQ(rows[1].pTree->Evaluate(ANGLE_RADIANS).GetDouble(), -5.0);
    EXPECT_EQ(rows[2].pTree->Evaluate(ANGLE_RADIANS).GetDouble(), 5.0);
    EXPECT_EQ(rows[3].pTree->Evaluate(ANGLE_RADIANS).GetDouble(), 3.0);
}

// A replacement that mentions the replaced variable is copied in once per
// site, not expanded again.
TEST_F(ExprNodeTest, SubstituteByFormulaOfTheSameVariable)
{
    NodePtr pTree = Op(m_b.add, Var("x"), Num(1));
    NodePtr pReplacement = Op(m_b.multiply, Var("x"), Num(2));
    pTree->Substitute("x", pReplacement.get());
    EXPECT_EQ(pTree->GetText(), "((x*2)+1)");
    EXPECT_EQ(pReplacement->GetText(), "(x*2)");
}

TEST_F(ExprNodeTest, BindVariableRepointsEveryNodeOfTheName)
{
    // With x = 1, which is below 100, the tree gives 1 + (10 + 20) = 31.
    NodePtr pTree = If(Op(m_b.less, Var("x"), Num(100)),
                       Op(m_b.add, Var("X"), Op(m_b.sum, Range("A1:A2", {m_vars["A1"], m_vars["A2"]}))),
                       Var("y"));
    m_vars.Set("x", 1);
    m_vars.Set("y", 1);
    m_vars.Set("A1", 10);
    m_vars.Set("A2", 20);
    EXPECT_EQ(pTree->Evaluate(ANGLE_RADIANS).GetDouble(), 31.0);

    CVariableEntry moved("X");
    moved.m_value.SetDouble(7);
    moved.m_bHasValue = 1;
    CVariableEntry cell("a2");
    cell.m_value.SetDouble(200);
    // Binding by name reaches both the x node and the X node. Binding the name "nowhere" matches
    // no node and changes nothing.
    pTree->BindVariable("x", &moved);
    pTree->BindVariable("a2", &cell);
    pTree->BindVariable("nowhere", &cell);

    const CString strText = pTree->GetText();
    EXPECT_NE(strText.find("(x<100)"), CString::npos) << strText;  // names as written
    EXPECT_NE(strText.find("(X+sum(A1:A2))"), CString::npos) << strText;
    // Now x = 7 is below 100, so the sum is 7 + 10 + 200. The cell's value is read even though the
    // search below treats that entry as having no value.
    EXPECT_EQ(pTree->Evaluate(ANGLE_RADIANS).GetDouble(), 7.0 + 10.0 + 200.0);
    // The rebound cell has no value yet, and the search now sees that entry.
    EXPECT_EQ(pTree->FindUnsetVariable(ANGLE_RADIANS), "A2");

    const auto& conditional = static_cast<const CConditionalNode&>(*pTree);
    const auto& condition = static_cast<const CBuiltinNode&>(*conditional.GetCondition());
    EXPECT_EQ(static_cast<const CVariableNode&>(*condition.GetLeft()).GetVariable(), &moved);
    EXPECT_EQ(static_cast<const CVariableNode&>(*conditional.GetElse()).GetVariable(), m_vars["y"]);
}

// The answer follows the values present at each step: the condition's
// variables first, then only the branch the condition selects, then the rest.
TEST_F(ExprNodeTest, FindUnsetVariableFollowsTheSelectedBranch)
{
    // The tree is if(c < 1, a, B) + (u + Dee), where u has no entry and is never reported.
    NodePtr pTree = Op(m_b.add, If(Op(m_b.less, Var("c"), Num(1)), Var("a"), Var("B")),
                       Op(m_b.add, std::make_unique<CVariableNode>("u", nullptr), Var("Dee")));
    struct Step {
        const char* szName;  // the variable given a value before the search
        double dValue;
        const char* szExpected;
    };
    // Before anything is set, c is unset. With c = 5 the condition is false, so B is next. Setting
    // b fills B, because names match without regard to case, which leaves Dee. With c = 0 the then
    // branch is chosen, so a is now the answer. Once a and DEE are set, nothing is unset and the
    // answer is "".
    const Step steps[] = {
        {"", 0, "c"},      {"c", 5, "B"},  {"b", 1, "Dee"}, {"c", 0, "a"},
        {"a", 1, "Dee"},   {"DEE", 1, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.szName) + " = " + std::to_string(step.dValue));
        // An empty name runs the search without setting anything.
        if (*step.szName)
            m_vars.Set(step.szName, step.dValue);
        EXPECT_EQ(pTree->FindUnsetVariable(ANGLE_RADIANS), step.szExpected);
    }
}

TEST_F(ExprNodeTest, FindUnsetVariableRaisesTheConditionsError)
{
    // The search evaluates the condition to choose a branch, so 1/d with d = 0 raises divide by
    // zero.
    NodePtr pTree = If(Op(m_b.divide, Num(1), Var("d")), Num(1), Num(2));
    m_vars.Set("d", 0);
    try {
        pTree->FindUnsetVariable(ANGLE_RADIANS);
        ADD_FAILURE() << "no error";
    } catch (const CFormulaError& error) {
        EXPECT_EQ(error.m_nCode, FERR_DIVIDE_BY_ZERO);
    }
    // With a part missing the conditional has nothing to report.
    EXPECT_EQ(If(Var("p"), Var("q"), nullptr)->FindUnsetVariable(ANGLE_RADIANS), "");
}

// CopyNode copies a node's own fields only; CloneTree copies everything but
// the entries, so the source can go without harm.
TEST_F(ExprNodeTest, CopiesOwnNoNodeOfTheSource)
{
    std::vector<NodePtr> trees;
    trees.push_back(Op(m_b.add, Op(m_b.multiply, Var("x"), Num(2.5)), Op(m_b.negate, Var("y"))));
    trees.push_back(If(Op(m_b.less, Var("x"), Var("y")), Op(m_b.sum, Range("A1:A2", {m_vars["A1"], m_vars["A2"]})),
                       Op(m_b.atan2, Var("x"), Var("y"))));
    trees.push_back(Var("x"));
    trees.push_back(Num(4));
    m_vars.Set("x", 2);
    m_vars.Set("y", 3);
    m_vars.Set("A1", 4);
    m_vars.Set("A2", 5);

    for (NodePtr& pSource : trees) {
        const CString strText = pSource->GetText();
        SCOPED_TRACE(strText);
        // The value is taken before the source is destroyed, so that the clone's value can be
        // compared with it.
        const double dValue = pSource->Evaluate(ANGLE_RADIANS).GetDouble();

        NodePtr pShallow = pSource->CopyNode();
        EXPECT_EQ(pShallow->GetKind(), pSource->GetKind());
        NodePtr pClone = pSource->CloneTree();
        // Once the source is reset, the clone must still give the same text and value, relying
        // only on the entries held by m_vars.
        EXPECT_TRUE(SharedNodes(*pSource, *pClone).empty());
        pSource.reset();
        EXPECT_EQ(pClone->GetText(), strText);
        EXPECT_EQ(pClone->Evaluate(ANGLE_RADIANS).GetDouble(), dValue);
    }
}

TEST_F(ExprNodeTest, CopyNodeLeavesChildrenBehind)
{
    auto pSum = Op(m_b.add, Var("x"), Var("y"));
    NodePtr pCopy = pSum->CopyNode();
    const auto& copy = static_cast<const CBuiltinNode&>(*pCopy);
    // The copy keeps the builtin's entry and id but has no children.
    EXPECT_EQ(copy.GetEntry(), &m_b.add);
    EXPECT_EQ(copy.GetBuiltinId(), BUILTIN_ADD);
    EXPECT_EQ(copy.GetLeft(), nullptr);
    EXPECT_EQ(copy.GetRight(), nullptr);

    NodePtr pConditional = If(Var("c"), Var("a"), Var("b"))->CopyNode();
    EXPECT_EQ(static_cast<const CConditionalNode&>(*pConditional).GetCondition(), nullptr);

    auto pRange = Range("A1:A2", {m_vars["A1"], m_vars["A2"]});
    NodePtr pRangeCopy = pRange->CopyNode();
    EXPECT_EQ(pRangeCopy->GetText(), "A1:A2");
    // The range copy keeps its text but holds no cells.
    EXPECT_EQ(static_cast<const CRangeNode&>(*pRangeCopy).GetChildCount(), 0u);

    NodePtr pVariable = Var("Rate")->CopyNode();
    // The copied variable keeps its entry and its spelling. Var("Rate") and m_vars["rate"] name
    // the same entry.
    EXPECT_EQ(static_cast<const CVariableNode&>(*pVariable).GetVariable(), m_vars["rate"]);
    EXPECT_EQ(pVariable->GetText(), "Rate");
}

}  // namespace

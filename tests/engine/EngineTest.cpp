// The engine's methods as a client sees them: state, the missing-input flow,
// assignments and splicing, direct builtin calls and catalogue queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"
#include "tree/BuiltinNode.h"
#include "tree/ConstantNode.h"
#include "tree/VariableNode.h"
#include "tests/engine/EngineTestSupport.h"
#include "values/FormulaError.h"

namespace {

using namespace engine_test;

TEST(EngineStateTest, NewEngineHoldsNothing)
{
    CFormulaEngine engine;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(engine.Calculate(&result), FERR_NO_FORMULA);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(Missing(engine), "TRUE");
    std::int32_t nStatus = -1;
    EXPECT_EQ(engine.SolveFor("x", &nStatus), "");
    EXPECT_EQ(nStatus, 0);
}

TEST(EngineStateTest, AngleModeAcceptsOnlyTheThreeModes)
{
    CFormulaEngine engine;
    EXPECT_TRUE(engine.SetAngleMode(ANGLE_GRADS));
    EXPECT_FALSE(engine.SetAngleMode(3));
    EXPECT_FALSE(engine.SetAngleMode(-1));
    EXPECT_EQ(engine.GetAngleMode(), ANGLE_GRADS);
    ASSERT_EQ(engine.Compile("y = asin(1)"), 0);
    EXPECT_TRUE(engine.SetAngleMode(ANGLE_DEGREES));
    EXPECT_DOUBLE_EQ(Calculate(engine), 90.0);
}

TEST(EngineStateTest, NameSetChangesOnlyWithoutFormula)
{
    CFormulaEngine engine;
    EXPECT_FALSE(engine.SetBuiltinNameSet(0));
    EXPECT_FALSE(engine.SetBuiltinNameSet(3));
    ASSERT_EQ(engine.Compile("y = 1"), 0);
    EXPECT_FALSE(engine.SetBuiltinNameSet(2));
    engine.SetAngleMode(ANGLE_RADIANS);
    engine.ClearFormula();
    EXPECT_TRUE(engine.SetBuiltinNameSet(2));
    EXPECT_EQ(engine.GetAngleMode(), ANGLE_RADIANS);
    EXPECT_EQ(engine.GetVariables().GetCount(), 0u);
    engine.ClearFormula();
    EXPECT_EQ(engine.GetNameSet(), 2);
}

TEST(CompileTest, SimpleStatementBuildsTheAssignmentShape)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = 2"), 0);
    const auto& root = static_cast<const CBuiltinNode&>(*engine.GetFormula());
    EXPECT_EQ(root.GetBuiltinId(), BUILTIN_ASSIGN);
    ASSERT_EQ(root.GetLeft()->GetKind(), NODE_VARIABLE);
    EXPECT_EQ(static_cast<const CVariableNode*>(root.GetLeft())->GetName(), "x");
    ASSERT_EQ(root.GetRight()->GetKind(), NODE_CONSTANT);
    CValue value = static_cast<const CConstantNode*>(root.GetRight())->GetValue();
    EXPECT_EQ(value.GetType(), VT_R8);
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"x"}));

    ASSERT_EQ(engine.Compile("= 2"), 0);
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"x", "result"}));
}

// The expression as the tree renders it, after compiling the text.
TEST(CompileTest, TreesRenderTheirStructure)
{
    struct {
        const char* pszText;
        const char* pszExpression;
    } const cases[] = {
        {"x = a + b * c", "(a+(b*c))"},
        {"x = (a + b) * c", "((a+b)*c)"},
        {"x = a - b - c", "((a-b)-c)"},
        {"x = -y", "(-y)"},
        {"x = (2) - 3", "(2-3)"},
        {"x = -a ^ 2", "(-(a^2))"},
        {"x = sqrt(a) + 1", "(sqrt(a)+1)"},
        {"x = mod(a, b + 1)", "mod(a,(b+1))"},
        {"x = rand()", "rand()"},
        {"x = A1:A3", "A1:A3"},
        {"x = if(a > b, 1, 2)", "if(a>b,1,2)"},
        {"x = f y", "f y"},
        {"x = Rate + RATE", "(Rate+RATE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        EXPECT_EQ(static_cast<const CBuiltinNode&>(*engine.GetFormula()).GetRight()->GetText(), c.pszExpression);
    }
}

TEST(CompileTest, NamesAndCellsJoinTheTableOnce)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = Rate + RATE + sum(A1:A3) + a2"), 0);
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"x", "Rate", "A1", "A2", "A3"}));

    CFormulaEngine conditional;
    ASSERT_EQ(conditional.Compile("x = if(a > b, 1, 2)"), 0);
    EXPECT_EQ(VariableNames(conditional), (std::vector<std::string>{"x", "result", "a", "b"}));
}

TEST(CompileTest, ValuesSurviveASecondCompileButNotAFailedOne)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = a"), 0);
    const CValue one = Number(1);
    ASSERT_TRUE(engine.AssignVariable("a", one.GetVariant()));
    ASSERT_EQ(engine.Compile("y = a + b"), 0);
    EXPECT_EQ(Missing(engine), "b");
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"x", "a", "y", "b"}));

    EXPECT_EQ(engine.Compile("x = a +"), FERR_SYNTAX);
    EXPECT_EQ(engine.GetFormula(), nullptr);
    EXPECT_EQ(engine.GetVariables().GetCount(), 0u);
    ASSERT_EQ(engine.Compile("x = a"), 0);
    EXPECT_EQ(Missing(engine), "a");
}

// A text that is not valid UTF-8 is refused whole, wherever the bad bytes
// stand: a name holding them could not come back from GetMissingVariable (in
// UTF-16) as the name the formula holds.
TEST(CompileTest, TextsThatAreNotUtf8AreRefused)
{
    const char* const texts[] = {
        "y = a\x80 + 1",              // a lone continuation byte
        "y = a\xC3 + 1",              // a two-byte sequence cut short
        "y = a + b\xE2\x82",          // a three-byte sequence cut off by the end
        "y = a\xC0\xAF + 1",          // overlong form of '/'
        "y = a\xE0\x80\xAF + 1",      // overlong, three bytes
        "y = a\xED\xA0\x80 + 1",      // an encoded surrogate
        "y = a\xF4\x90\x80\x80 + 1",  // above U+10FFFF
        "y = a\xFF + 1",              // a byte no sequence starts with
        ("gr\xF6\xDF" "e = 1"),       // Latin-1, the target
        "y = &a\xFE&",                // inside a quoted word
        "y = if(a\x80 > 1, 1, 2)",    // inside a conditional
    };
    for (const char* pszText : texts) {
        SCOPED_TRACE(pszText);
        CFormulaEngine engine;
        EXPECT_EQ(engine.Compile(pszText), FERR_SYNTAX);
        EXPECT_EQ(engine.GetFormula(), nullptr);
    }
}

// The loop a client runs, asking for each missing name and giving it the
// name GetMissingVariable returned, ends for names outside ASCII too: the
// name returned is the name found. A sub-formula crosses as a BSTR, so bytes
// that are not UTF-8 reach the engine already replaced by U+FFFD, a name like
// any other.
TEST(ClientFlowTest, NamesOutsideAsciiAreAskedForAndFound)
{
    struct {
        const char* pszText;
        const char* pszSubFormula;  // given to the first name asked for, or null
        double dExpected;           // with every name given 3
    } const cases[] = {
        {"größe = maß * 2", nullptr, 6},
        {"y = maß + Straße * größe", nullptr, 12},
        {"y = x\xE2\x82\xAC + a\xF0\x9F\x98\x80", nullptr, 6},
        {"y = a + 1", "q = b\xFF * 2", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszText), 0);
        const CValue three = Number(3);
        int nRounds = 0;
        for (std::string strName = Missing(engine); strName != "TRUE" && nRounds < 8; strName = Missing(engine)) {
            const bool bSubFormula = c.pszSubFormula && nRounds == 0;
            ASSERT_TRUE(engine.AssignVariable(strName, (bSubFormula ? Text(c.pszSubFormula) : three).GetVariant()))
                << strName;
            ++nRounds;
        }
        EXPECT_EQ(Missing(engine), "TRUE");
        EXPECT_DOUBLE_EQ(Calculate(engine), c.dExpected);
    }
}

TEST(ClientFlowTest, AskForInputsAssignAndCalculate)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a * b"), 0);
    EXPECT_EQ(Missing(engine), "a");
    const CValue three = Long(3);
    ASSERT_TRUE(engine.AssignVariable("A", three.GetVariant()));
    EXPECT_EQ(engine.GetVariables().Find("a")->m_value.GetType(), VT_I4);
    EXPECT_EQ(Missing(engine), "b");

    // A formula for b is spliced in; its own variables are asked for next.
    const CValue formula = Text("q = c + 1");
    ASSERT_TRUE(engine.AssignVariable("b", formula.GetVariant()));
    EXPECT_EQ(Missing(engine), "c");
    EXPECT_NE(engine.GetVariables().Find("q"), nullptr);
    const CValue four = Number(4);
    ASSERT_TRUE(engine.AssignVariable("c", four.GetVariant()));
    EXPECT_EQ(Missing(engine), "TRUE");
    EXPECT_DOUBLE_EQ(Calculate(engine), 15.0);
    EXPECT_EQ(engine.GetVariables().Find("y")->m_value.GetType(), VT_EMPTY);
}

TEST(ClientFlowTest, AssignmentsThatAreRefused)
{
    CFormulaEngine engine;
    const CValue formula = Text("q = c + 1");
    EXPECT_FALSE(engine.AssignVariable("b", formula.GetVariant())) << "no formula held";
    ASSERT_EQ(engine.Compile("y = a * b"), 0);

    VARIANT r4;
    VariantInit(&r4);
    r4.vt = VT_R4;
    r4.fltVal = 1.5f;
    VARIANT boolean;
    VariantInit(&boolean);
    boolean.vt = VT_BOOL;
    boolean.boolVal = VARIANT_TRUE;
    EXPECT_FALSE(engine.AssignVariable("a", r4));
    EXPECT_FALSE(engine.AssignVariable("a", boolean));
    EXPECT_FALSE(engine.AssignVariable("zz", Number(1).GetVariant())) << "not a variable of the formula";
    EXPECT_FALSE(engine.AssignVariable("b", Text("q = c +").GetVariant())) << "does not compile";
    EXPECT_FALSE(engine.AssignVariable("y", Text("q = c + 1").GetVariant())) << "the target stays a variable";
    EXPECT_EQ(Missing(engine), "a");
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"y", "a", "b"}));

    // A name the held formula lacks: the scratch formula's variables still join.
    EXPECT_FALSE(engine.AssignVariable("zz", Text("q = c + 1").GetVariant()));
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"y", "a", "b", "q", "c"}));
    EXPECT_TRUE(engine.AssignVariable("w", Text("w = 2").GetVariant())) << "the scratch formula names it";
}

// A formula given to a variable replaces its occurrences but is no value:
// an occurrence that comes back is asked for again, so that once nothing is
// missing the calculation reads only variables that were given numbers.
TEST(ClientFlowTest, FormulasAreNoValuesForOccurrencesThatComeBack)
{
    struct STEP {
        const char* pszName;     // null: compile pszValue instead
        const char* pszValue;    // a formula text
    };
    struct {
        const char* pszFormula;
        std::vector<STEP> steps;
        const char* pszMissing;  // what is asked for next
        double dFill;            // the number then given to every variable asked for
        double dExpected;
    } const cases[] = {
        {"y = a + 1", {{"a", "q = a * 2"}}, "a", 3, 7},
        {"y = a + 1", {{"a", "= b"}, {"b", "= a"}}, "a", 3, 4},
        {"y = a + 1", {{"a", "q = c"}, {nullptr, "z = a * 2"}}, "a", 5, 10},
        {"y = a + b", {{"a", "q = b * b"}}, "b", 3, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFormula);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile(c.pszFormula), 0);
        for (const STEP& step : c.steps) {
            if (step.pszName)
                ASSERT_TRUE(engine.AssignVariable(step.pszName, Text(step.pszValue).GetVariant())) << step.pszName;
            else
                ASSERT_EQ(engine.Compile(step.pszValue), 0);
        }
        EXPECT_EQ(Missing(engine), c.pszMissing);
        for (int i = 0; i < 8; ++i) {
            const std::string strMissing = Missing(engine);
            if (strMissing == "TRUE")
                break;
            ASSERT_TRUE(engine.AssignVariable(strMissing, Number(c.dFill).GetVariant())) << strMissing;
        }
        ASSERT_EQ(Missing(engine), "TRUE");
        std::int32_t nStatus = -1;
        EXPECT_EQ(Calculate(engine, &nStatus), c.dExpected);
        EXPECT_EQ(nStatus, 0);
    }
}

TEST(ClientFlowTest, SubFormulasCompileInTheFirstNameSet)
{
    CFormulaEngine engine;
    ASSERT_TRUE(engine.SetBuiltinNameSet(NAMESET_SECOND));
    ASSERT_EQ(engine.Compile("y = int(a)"), 0);
    EXPECT_FALSE(engine.AssignVariable("a", Text("q = int(2.5)").GetVariant()));
    EXPECT_TRUE(engine.AssignVariable("a", Text("q = floor(2.5) + 0.5").GetVariant()));
    EXPECT_DOUBLE_EQ(Calculate(engine), 2.0);
}

TEST(ClientFlowTest, SelfReference)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = x + 1"), 0);
    EXPECT_EQ(Missing(engine), "FALSE");
    std::int32_t nStatus = 0;
    Calculate(engine, &nStatus);
    EXPECT_EQ(nStatus, FERR_SELF_REFERENCE);
    ASSERT_TRUE(engine.AssignVariable("x", Number(1).GetVariant()));
    EXPECT_EQ(Missing(engine), "TRUE");
    Calculate(engine, &nStatus);
    EXPECT_EQ(nStatus, FERR_SELF_REFERENCE);
}

TEST(ClientFlowTest, ConditionalAsksOnlyForTheSelectedBranch)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = if(a > 0, b, c)"), 0);
    EXPECT_EQ(Missing(engine), "a");
    ASSERT_TRUE(engine.AssignVariable("a", Number(1).GetVariant()));
    EXPECT_EQ(Missing(engine), "b");
    ASSERT_TRUE(engine.AssignVariable("b", Number(7).GetVariant()));
    EXPECT_EQ(Missing(engine), "TRUE");
    EXPECT_DOUBLE_EQ(Calculate(engine), 7.0);

    // A condition that raises an error selects nothing: nothing is asked for,
    // and Calculate reports the error.
    ASSERT_EQ(engine.Compile("y = if(1 / a > 0, b, c)"), 0);
    ASSERT_TRUE(engine.AssignVariable("a", Number(0).GetVariant()));
    EXPECT_EQ(Missing(engine), "TRUE");
    std::int32_t nStatus = 0;
    Calculate(engine, &nStatus);
    EXPECT_EQ(nStatus, FERR_DIVIDE_BY_ZERO);
}

TEST(ClientFlowTest, RangeCalculatesToAZeroBasedArray)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("x = A1:A3"), 0);
    ASSERT_TRUE(engine.AssignVariable("a2", Number(5).GetVariant()));
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(engine.Calculate(&result), 0);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    LONG nLower = -1;
    LONG nUpper = -1;
    SafeArrayGetLBound(result.parray, 1, &nLower);
    SafeArrayGetUBound(result.parray, 1, &nUpper);
    EXPECT_EQ(nLower, 0);
    EXPECT_EQ(nUpper, 2);
    VARIANT* pElements = nullptr;
    ASSERT_EQ(SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&pElements)), S_OK);
    EXPECT_EQ(pElements[0].vt, VT_EMPTY);
    EXPECT_EQ(pElements[1].vt, VT_R8);
    EXPECT_EQ(pElements[1].dblVal, 5.0);
    SafeArrayUnaccessData(result.parray);
    VariantClear(&result);
}

// An aggregate of a range adds the cells as they come; it must give exactly
// what the aggregate of the range's array gives.
TEST(ClientFlowTest, AggregateOfARangeMatchesTheAggregateOfItsArray)
{
    const CValue inputs[] = {Number(0.1), Long(7), Number(1e10), Text("q = 7 / 3"), Number(-2.5)};
    auto fill = [&](CFormulaEngine& engine) {
        for (std::size_t i = 0; i < std::size(inputs); ++i)
            ASSERT_TRUE(engine.AssignVariable("A" + std::to_string(i + 1), inputs[i].GetVariant()));
    };
    ExpectAggregatesMatchArray("A1:A6", fill);
}

// Calculations repeat with new inputs: the result follows the inputs' types
// and values each time, whatever was calculated before.
TEST(ClientFlowTest, RepeatedCalculationsFollowTheInputs)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a / b + sqrt(c) - -a"), 0);
    const struct {
        CValue a;
        CValue b;
        std::int32_t nStatus;
        VARTYPE vt;
        double dValue;
    } steps[] = {
        {Number(7), Number(2), 0, VT_R8, 3.5 + 2 + 7},
        {Long(7), Number(2), 0, VT_I4, 3 + 2 + 7},
        {Number(7), Number(0), FERR_DIVIDE_BY_ZERO, VT_EMPTY, 0},
        {Number(1), Number(4), 0, VT_R8, 0.25 + 2 + 1},
        {Number(9), Long(3), 0, VT_R8, 3 + 2 + 9},
    };
    ASSERT_TRUE(engine.AssignVariable("c", Number(4).GetVariant()));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.dValue);
        ASSERT_TRUE(engine.AssignVariable("a", step.a.GetVariant()));
        ASSERT_TRUE(engine.AssignVariable("b", step.b.GetVariant()));
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(engine.Calculate(&result), step.nStatus);
        if (step.nStatus == 0) {
            CValue value;
            value.Attach(result);
            EXPECT_EQ(value.GetType(), step.vt);
            EXPECT_DOUBLE_EQ(value.GetDouble(), step.dValue);
        }
    }
    // Splicing a formula in changes what is calculated.
    ASSERT_TRUE(engine.AssignVariable("c", Text("q = d * d").GetVariant()));
    ASSERT_TRUE(engine.AssignVariable("d", Number(5).GetVariant()));
    EXPECT_DOUBLE_EQ(Calculate(engine), 9.0 / 3 + 5 + 9);
}

// Each calculation draws the next random number, once.
TEST(ClientFlowTest, RandomNumbersAreDrawnOncePerCalculation)
{
    std::vector<double> values;
    std::thread([&] {
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile("y = rand() + a"), 0);
        ASSERT_TRUE(engine.AssignVariable("a", Number(1).GetVariant()));
        for (int i = 0; i < 3; ++i)
            values.push_back(Calculate(engine));
    }).join();
    EXPECT_EQ(values, (std::vector<double>{42, 18468, 6335}));
}

TEST(CallBuiltinTest, AppliesOneBuiltinToClientValues)
{
    CFormulaEngine engine;
    VARIANT result;
    VariantInit(&result);
    const CValue two = Long(2);
    const CValue three = Text("3");
    ASSERT_EQ(engine.CallBuiltin(two.GetVariant(), three.GetVariant(), BUILTIN_ADD, &result), 0);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);
    EXPECT_EQ(three.GetType(), VT_BSTR) << "the client's operand is not converted";

    const CValue zero = Long(0);
    EXPECT_EQ(engine.CallBuiltin(two.GetVariant(), zero.GetVariant(), BUILTIN_DIVIDE, &result), FERR_DIVIDE_BY_ZERO);
    EXPECT_EQ(result.lVal, 5) << "untouched on failure";
    EXPECT_EQ(engine.CallBuiltin(two.GetVariant(), two.GetVariant(), 999, &result), FERR_INVALID);

    ASSERT_TRUE(engine.SetBuiltinNameSet(NAMESET_SECOND));
    const std::int32_t nFloor = engine.GetBuiltinId("floor");
    EXPECT_EQ(engine.CallBuiltin(two.GetVariant(), two.GetVariant(), static_cast<std::int16_t>(nFloor), &result),
              FERR_NOT_AVAILABLE);
    EXPECT_EQ(engine.GetBuiltinNameById(nFloor), "floor");
    VariantClear(&result);
}

TEST(CatalogueQueryTest, QueriesSeeBothUserSets)
{
    CFormulaEngine engine;
    EXPECT_EQ(engine.GetBuiltinId("SQRT"), 10);
    EXPECT_EQ(engine.GetBuiltinId("Average"), BUILTIN_MEAN);
    EXPECT_EQ(engine.GetBuiltinId("-"), BUILTIN_SUBTRACT);
    EXPECT_EQ(engine.GetBuiltinId("<"), 0) << "comparison words belong to the conditional only";
    EXPECT_EQ(engine.GetBuiltinId("nosuchword"), 0);
    EXPECT_EQ(engine.GetBuiltinNameById(BUILTIN_NEGATE), "");
    EXPECT_EQ(engine.GetBuiltinNameById(BUILTIN_ADD), "+");
    EXPECT_EQ(engine.GetBuiltinNameById(BUILTIN_LESS), "");
    EXPECT_EQ(engine.GetBuiltinNameById(12345), "");
    EXPECT_EQ(engine.GetSyntaxClass(10), SYNTAX_FUNCTION);
    EXPECT_EQ(engine.GetSyntaxClass(BUILTIN_CLOSE), SYNTAX_CLOSING);
    EXPECT_EQ(engine.GetSyntaxClass(BUILTIN_EQUAL), 0);
    EXPECT_TRUE(engine.GetBuiltinInvertible(BUILTIN_ADD));
    EXPECT_FALSE(engine.GetBuiltinInvertible(21));
    EXPECT_FALSE(engine.GetBuiltinInvertible(12345));
}

TEST(MergeVariablesTest, MovesNewEntriesAndRebindsKnownOnes)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a"), 0);
    ASSERT_TRUE(engine.AssignVariable("a", Number(2).GetVariant()));
    CFormulaEngine source;
    ASSERT_EQ(source.Compile("q = A * c"), 0);
    engine.MergeVariables(source);
    EXPECT_EQ(source.GetVariables().GetCount(), 0u);
    EXPECT_EQ(VariableNames(engine), (std::vector<std::string>{"y", "a", "q", "c"}));
    ASSERT_TRUE(engine.AssignVariable("c", Number(5).GetVariant()));
    const auto& root = static_cast<const CBuiltinNode&>(*source.GetFormula());
    EXPECT_DOUBLE_EQ(root.GetRight()->Evaluate(ANGLE_DEGREES).GetVariant().dblVal, 10.0);
}

// The source's own Calculate keeps working after a merge: the entries its
// compiled program read before are gone or belong to the other engine now.
TEST(MergeVariablesTest, SourceCalculatesWithTheMergedEntries)
{
    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a"), 0);
    ASSERT_TRUE(engine.AssignVariable("a", Number(2).GetVariant()));
    CFormulaEngine source;
    ASSERT_EQ(source.Compile("q = a * c"), 0);
    ASSERT_TRUE(source.AssignVariable("a", Number(7).GetVariant()));
    ASSERT_TRUE(source.AssignVariable("c", Number(5).GetVariant()));
    EXPECT_DOUBLE_EQ(Calculate(source), 35.0);
    engine.MergeVariables(source);
    EXPECT_DOUBLE_EQ(Calculate(source), 10.0);  // a is the engine's a now
}

}  // namespace

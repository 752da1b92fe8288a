// Variable handles: SetVariable through a handle does what AssignVariable of
// the same number does, and a handle is refused once the tree or the table it
// was given for has changed, or by another engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/FormulaEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "values/FormulaError.h"

namespace {

using engine_test::Calculate;
using engine_test::Missing;
using engine_test::Number;

// Two engines are compiled alike and given 2 for b, c, d and e. One gets a by name and the other
// by handle, and they must agree on the names still asked for, the status and the value. For "y =
// c / a" with a = 0, both report the same status.
TEST(VariableHandleTest, SetVariableAgreesWithAssignVariable)
{
    struct CASE {
        const char* szFormula;
        double dA;
    };
    const CASE cases[] = {
        {"y = a*b + c/d - sqrt(e)", 1.25},
        {"y = if(a > b, a - b, b - a)", 3.0},
        {"y = if(a > b, a - b, b - a)", -3.0},
        {"y = c / a", 0.0},  // the same error both ways
        {"y = a * 2", std::numeric_limits<double>::infinity()},
        {"y = A + b", -0.5},  // the handle's name need not be spelled as the formula's
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(std::string(row.szFormula) + ", a = " + std::to_string(row.dA));
        CFormulaEngine byName;
        CFormulaEngine byHandle;
        for (CFormulaEngine* pEngine : {&byName, &byHandle}) {
            ASSERT_EQ(pEngine->Compile(row.szFormula), FERR_NONE);
            // Every formula gets all four names, whether it uses them or not, and the answers are
            // not checked.
            for (const char* szName : {"b", "c", "d", "e"})
                pEngine->AssignVariable(szName, Number(2.0).GetVariant());
        }
        // The handle is asked for as "a" even for "y = A + b", where the variable is spelled A.
        const CFormulaEngine::CVariableHandle a = byHandle.GetVariableHandle("a");
        ASSERT_FALSE(a.IsEmpty());
        EXPECT_TRUE(byName.AssignVariable("a", Number(row.dA).GetVariant()));
        EXPECT_TRUE(byHandle.SetVariable(a, row.dA));
        EXPECT_EQ(Missing(byHandle), Missing(byName));
        std::int32_t nNameStatus = 0;
        std::int32_t nHandleStatus = 0;
        const double dByName = Calculate(byName, &nNameStatus);
        const double dByHandle = Calculate(byHandle, &nHandleStatus);
        EXPECT_EQ(nHandleStatus, nNameStatus);
        // NaN compares unequal to itself, so two NaN results count as agreeing.
        EXPECT_TRUE(dByHandle == dByName || (std::isnan(dByHandle) && std::isnan(dByName)))
            << "by handle " << dByHandle << ", by name " << dByName;
        // A second value goes through the same handle.
        EXPECT_TRUE(byHandle.SetVariable(a, 7.0));
        EXPECT_TRUE(byName.AssignVariable("a", Number(7.0).GetVariant()));
        EXPECT_EQ(Calculate(byHandle), Calculate(byName));
    }
}

// A handle taken after a successful compile is refused with FERR_INVALID after each change listed
// here, including a compile of the same text and a compile that fails.
TEST(VariableHandleTest, StaleEmptyAndForeignHandlesAreRefused)
{
    struct CASE {
        const char* szChange;
        void (*pfnChange)(CFormulaEngine& engine);
    };
    const CASE cases[] = {
        {"Compile of the same formula", [](CFormulaEngine& e) { e.Compile("y = a + b"); }},
        {"ClearFormula", [](CFormulaEngine& e) { e.ClearFormula(); }},
        {"a formula given to b",
         [](CFormulaEngine& e) { ASSERT_TRUE(e.AssignVariable("b", engine_test::Text("q = c * 2").GetVariant())); }},
        {"a failing Compile", [](CFormulaEngine& e) { e.Compile("y = (a"); }},
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(row.szChange);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile("y = a + b"), FERR_NONE);
        const CFormulaEngine::CVariableHandle a = engine.GetVariableHandle("a");
        ASSERT_TRUE(engine.SetVariable(a, 1.0));
        row.pfnChange(engine);
        EXPECT_FALSE(engine.SetVariable(a, 2.0));
        EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_INVALID);
    }

    CFormulaEngine engine;
    ASSERT_EQ(engine.Compile("y = a + b"), FERR_NONE);
    // A name the formula lacks gives an empty handle, and both that handle and a default-built one
    // are refused.
    EXPECT_TRUE(engine.GetVariableHandle("nobody").IsEmpty());
    EXPECT_FALSE(engine.SetVariable(engine.GetVariableHandle("nobody"), 1.0));
    EXPECT_FALSE(engine.SetVariable(CFormulaEngine::CVariableHandle(), 1.0));

    // Another engine's handle, even for a variable of the same name.
    CFormulaEngine other;
    ASSERT_EQ(other.Compile("y = a + b"), FERR_NONE);
    EXPECT_FALSE(engine.SetVariable(other.GetVariableHandle("a"), 1.0));
    EXPECT_EQ(engine.GetLastError().m_nStatus, FERR_INVALID);
    // After the foreign handle is refused, a success through the engine's own handle leaves no
    // error behind.
    EXPECT_TRUE(engine.SetVariable(engine.GetVariableHandle("a"), 1.0));
    EXPECT_FALSE(engine.GetLastError().IsError());
}

// AssignVariable remembers the entry it found last; whatever replaces the
// table or the tree must make it look the name up again.
TEST(VariableHandleTest, AssignVariableFindsTheEntryOfTheCurrentTable)
{
    // After each change, assigning a = 5 must reach the current table. "y = a * 3" gives 15, "y =
    // A - 1" gives 4, and a + a * a, from the formula given to b, gives 5 + 25 = 30.
    struct CASE {
        const char* szChange;
        void (*pfnChange)(CFormulaEngine& engine);
        double dExpected;  // y after the change and a = 5
    };
    const CASE cases[] = {
        {"Compile", [](CFormulaEngine& e) { ASSERT_EQ(e.Compile("y = a * 3"), FERR_NONE); }, 15.0},
        {"ClearFormula, then Compile",
         [](CFormulaEngine& e) {
             e.ClearFormula();
             ASSERT_EQ(e.Compile("y = A - 1"), FERR_NONE);
         },
         4.0},
        {"a formula given to b",
         [](CFormulaEngine& e) {
             ASSERT_TRUE(e.AssignVariable("b", engine_test::Text("q = a * a").GetVariant()));
         },
         30.0},
    };
    for (const CASE& row : cases) {
        SCOPED_TRACE(row.szChange);
        CFormulaEngine engine;
        ASSERT_EQ(engine.Compile("y = a + b"), FERR_NONE);
        ASSERT_TRUE(engine.AssignVariable("a", Number(1.0).GetVariant()));
        ASSERT_TRUE(engine.AssignVariable("b", Number(2.0).GetVariant()));
        row.pfnChange(engine);
        EXPECT_TRUE(engine.AssignVariable("a", Number(5.0).GetVariant()));
        // TRUE means no variable is still asked for once a is assigned.
        EXPECT_EQ(Missing(engine), "TRUE");
        EXPECT_EQ(Calculate(engine), row.dExpected);
    }
}

}  // namespace

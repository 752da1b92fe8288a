// The fifteen methods as an automation client calls them: names to DISPIDs,
// arguments in DISPPARAMS, results and out-parameters in VARIANTs.
#include <gtest/gtest.h>

#include "builtins/BuiltinIds.h"
#include "tests/server/ServerClient.h"

namespace {

// What GetBuiltinId answers for the square root's word.
const std::string SQRT_ID = "I4 " + std::to_string(BUILTIN_SQRT);

// One call on a new engine. A row with a formula compiles it first. pszOut
// describes what the method wrote through the call's last reference
// argument, its out-parameter.
struct CALL_ROW {
    // Null runs the row on a fresh engine with nothing compiled; otherwise RunCalls compiles this
    // text first and requires status "I4 0" before the row's own call.
    const char* pszFormula;
    // Passed to Call by name, so it is resolved to a DISPID the same way a client's call would be.
    const char* pszMethod;
    // Arguments in the method's declared order; any whose ePass is not PASS_VALUE counts as a
    // reference when pszOut is checked.
    std::vector<ARG> args;
    // Call's description of the returned VARIANT, a type tag then the value, such as "I4 0" or
    // "BOOL true".
    const char* pszResult;
    // Null skips the out-parameter check.
    const char* pszOut;
};

// Scans every argument and keeps the last one not passed as PASS_VALUE. For CallBuiltin's four
// arguments that is the fourth, and for SolveFor's two it is the second. Returns null when all
// arguments are values, and RunCalls then skips the out-parameter check even if pszOut is set.
const ARG* LastReference(const std::vector<ARG>& args)
{
    const ARG* pLast = nullptr;
    for (const ARG& arg : args)
        if (arg.ePass != PASS_VALUE)
            pLast = &arg;
    return pLast;
}

// Each row gets its own CEngineClient, so no compiled formula, name set, angle mode or last error
// carries from one row to the next. A failed ASSERT returns from RunCalls itself, so it also drops
// every later row of the table.
void RunCalls(const CALL_ROW* pRows, std::size_t nRows)
{
    for (std::size_t i = 0; i < nRows; ++i) {
        // The copy gives Call a non-const argument vector to write out-parameters into. The check
        // below reads that same copy, and the caller's const table stays unchanged.
        CALL_ROW row = pRows[i];
        // The formula is guarded because building a std::string from a null pointer is undefined.
        SCOPED_TRACE(std::string(row.pszFormula ? row.pszFormula : "(no formula)") + " | " + row.pszMethod + " -> " +
                     row.pszResult);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        if (row.pszFormula != nullptr) {
            // A failed compile would make the row's own call test a different state, so the row
            // stops here instead.
            ASSERT_EQ(engine.Call("Compile", {Val(Text(row.pszFormula))}), "I4 0");
        }
        EXPECT_EQ(engine.Call(row.pszMethod, row.args), row.pszResult);
        // Taken from the copy after Call, so the pointer reaches the value the method wrote, not
        // the one the row started with.
        const ARG* pReference = LastReference(row.args);
        // A row that sets pszOut but passes no reference checks nothing here.
        if (row.pszOut != nullptr && pReference != nullptr) {
            EXPECT_EQ(Describe(pReference->value), row.pszOut);
        }
    }
}

// Each of the fifteen methods is reached through Invoke with its plain argument types, and the
// answer and any out-parameter are compared as described VARIANTs.
TEST(Dispatch, EveryMethodAnswersThroughInvoke)
{
    // The rows show that answers vary in type. GetMissingVariable gives BOOL true with no formula,
    // a BSTR naming a missing variable, or BOOL false for "x = x + 1". A failed CallBuiltin or
    // Calculate leaves its out-parameter as given, for example 99 or "old". AssignVariable takes
    // "A" for a and takes text as a formula, but refuses a Float and a name the formula lacks.
    const CALL_ROW rows[] = {
        {nullptr, "Compile", {Val(Text("y = 2 * 3"))}, "I4 0", nullptr},
        {nullptr, "Compile", {Val(Text("y = (2"))}, "I4 7", nullptr},
        {nullptr, "GetMissingVariable", {}, "BOOL true", nullptr},
        {"y = a * b", "GetMissingVariable", {}, "BSTR a", nullptr},
        {"x = x + 1", "GetMissingVariable", {}, "BOOL false", nullptr},
        {"y = 2 * größe", "GetMissingVariable", {}, "BSTR größe", nullptr},
        {"y = a * b", "AssignVariable", {Val(Text("A")), Val(Long(3))}, "BOOL true", nullptr},
        {"y = a * b", "AssignVariable", {Val(Text("b")), Val(Text("q = c + 1"))}, "BOOL true", nullptr},
        {"y = a * b", "AssignVariable", {Val(Text("a")), Val(Float(3))}, "BOOL false", nullptr},
        {"y = a * b", "AssignVariable", {Val(Text("q")), Val(Long(3))}, "BOOL false", nullptr},
        {"y = 1", "ClearFormula", {}, "EMPTY", nullptr},
        {nullptr, "SetAngleMode", {Val(Short(2))}, "BOOL true", nullptr},
        {nullptr, "SetAngleMode", {Val(Short(3))}, "BOOL false", nullptr},
        {nullptr, "SetAngleMode", {Val(Short(-1))}, "BOOL false", nullptr},
        {nullptr, "CallBuiltin", {Val(Long(2)), Val(Long(3)), Val(Short(BUILTIN_ADD)), Ref(Text("old"))}, "I4 0",
         "I4 5"},
        {nullptr, "CallBuiltin", {Val(Double(1)), Val(Double(0)), Val(Short(BUILTIN_DIVIDE)), Ref(Long(99))}, "I4 2",
         "I4 99"},
        {nullptr, "CallBuiltin", {Val(Long(2)), Val(Long(3)), Val(Short(999)), Ref(Long(99))}, "I4 1", "I4 99"},
        {nullptr, "SetBuiltinNameSet", {Val(Long(2))}, "BOOL true", nullptr},
        {nullptr, "SetBuiltinNameSet", {Val(Long(3))}, "BOOL false", nullptr},
        {"y = 1", "SetBuiltinNameSet", {Val(Long(2))}, "BOOL false", nullptr},
        {nullptr, "GetBuiltinId", {Val(Text("SQRT"))}, SQRT_ID.c_str(), nullptr},
        {nullptr, "GetBuiltinId", {Val(Text("<>"))}, "I4 0", nullptr},
        {nullptr, "Calculate", {Ref(Text("old"))}, "I4 13", "BSTR old"},
        {"y = 2 * 3", "Calculate", {Ref(Text("old"))}, "I4 0", "R8 6"},
        {"x = x + 1", "Calculate", {Ref(Long(99))}, "I4 12", "I4 99"},
        {"y = A1:A3", "Calculate", {Ref(Empty())}, "I4 0", "ARRAY[EMPTY, EMPTY, EMPTY]"},
        {nullptr, "GetBuiltinNameById", {Val(Long(10))}, "BSTR sqrt", nullptr},
        {nullptr, "GetBuiltinNameById", {Val(Long(6))}, "BSTR ", nullptr},
        {nullptr, "GetBuiltinNameById", {Val(Long(12345))}, "BSTR ", nullptr},
        {nullptr, "GetSyntaxClass", {Val(Long(10))}, "I4 2", nullptr},
        {nullptr, "GetSyntaxClass", {Val(Long(1002))}, "I4 0", nullptr},
        {nullptr, "GetBuiltinInvertible", {Val(Long(1))}, "BOOL true", nullptr},
        {nullptr, "GetBuiltinInvertible", {Val(Long(21))}, "BOOL false", nullptr},
        {"y = a + x", "SolveFor", {Val(Text("x")), TypedRef(Long(-1))}, "BSTR x=(y-a)", "I4 0"},
        {"y = a + x", "SolveFor", {Val(Text("X")), Ref(Text("old"))}, "BSTR X=(y-a)", "I4 0"},
        {"y = a + b", "SolveFor", {Val(Text("y")), TypedRef(Long(-1))}, "BSTR ", "I4 1"},
        {"y = a + x", "SolveFor", {Val(Text("z")), TypedRef(Long(-1))}, "BSTR ", "I4 0"},  // published: no error
        {nullptr, "SolveFor", {Val(Text("x")), Ref(Text("old"))}, "BSTR ", "I4 0"},
        {nullptr, "GetErrorText", {}, "BSTR ", nullptr},
        {nullptr, "GetErrorPosition", {}, "I4 0", nullptr},
    };
    // std::size counts the table's rows, so adding a row needs no other change.
    RunCalls(rows, std::size(rows));
}

// A script passes its variables by reference, and clients send whatever type
// they hold; both reach the method as its parameter's type.
TEST(Dispatch, ArgumentsAreReadThroughReferencesAndCoerced)
{
    // Each row sends an argument whose type or passing differs from the parameter's. The answer
    // shows the value the method received: SetAngleMode accepts only values that coerce to 1 or 2,
    // as in the first test, so 2.5 is taken and 3.5 and true are not.
    const CALL_ROW rows[] = {
        {nullptr, "SetAngleMode", {Val(Text("2"))}, "BOOL true", nullptr},
        {nullptr, "SetAngleMode", {TypedRef(Short(1))}, "BOOL true", nullptr},
        {nullptr, "SetAngleMode", {Ref(Long(2))}, "BOOL true", nullptr},
        {nullptr, "SetAngleMode", {Val(Double(2.5))}, "BOOL true", nullptr},   // ties round to even: 2
        {nullptr, "SetAngleMode", {Val(Double(3.5))}, "BOOL false", nullptr},  // 4
        {nullptr, "SetAngleMode", {Val(Bool(true))}, "BOOL false", nullptr},   // -1
        {nullptr, "SetBuiltinNameSet", {Val(Double(2))}, "BOOL true", nullptr},
        {nullptr, "SetBuiltinNameSet", {TypedRef(Text("2"))}, "BOOL true", nullptr},
        {nullptr, "GetBuiltinNameById", {Val(Double(9.6))}, "BSTR sqrt", nullptr},
        {nullptr, "GetBuiltinNameById", {TypedRef(Long(10))}, "BSTR sqrt", nullptr},
        {nullptr, "GetBuiltinId", {Val(Empty())}, "I4 0", nullptr},
        {nullptr, "Compile", {Ref(Text("y = 2 * 3"))}, "I4 0", nullptr},
        {nullptr, "Compile", {TypedRef(Text("y = (2"))}, "I4 7", nullptr},
        {"y = a * b", "AssignVariable", {Ref(Text("a")), Ref(Long(3))}, "BOOL true", nullptr},
        {nullptr, "CallBuiltin", {TypedRef(Long(2)), Ref(Double(3)), Val(Text("1")), Ref(Empty())}, "I4 0", "I4 5"},
    };
    // Same per-row fresh engine as the first test.
    RunCalls(rows, std::size(rows));
}

// A whole session as a script runs it, its variables passed by reference.
TEST(Dispatch, ScriptSessionCompilesAssignsCalculatesAndSolves)
{
    // One engine for the whole session, so each step depends on the steps before it.
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    // The name in lower case still resolves, as does the upper-case name in the loop below.
    ASSERT_EQ(engine.Call("compile", {Val(Text("y = a * b"))}), "I4 0");
    // With a = 3 and b = 4 as longs, Calculate later answers I4 12. Rows that assign doubles
    // answer R8 instead.
    const std::pair<const char*, std::int32_t> inputs[] = {{"a", 3}, {"b", 4}};
    // GetMissingVariable is expected to name a and then b, the order in which they appear in "y =
    // a * b".
    for (const auto& [pszName, nValue] : inputs) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(engine.Call("GETMISSINGVARIABLE"), std::string("BSTR ") + pszName);
        // Name and value both arrive by reference, as a script passes its variables.
        EXPECT_EQ(engine.Call("AssignVariable", {Ref(Text(pszName)), Ref(Long(nValue))}), "BOOL true");
    }
    // Once every variable has a value, the method answers BOOL true instead of a name.
    EXPECT_EQ(engine.Call("GetMissingVariable"), "BOOL true");
    // Kept in a named vector so the out-parameter Calculate writes can be read from result[0]
    // afterwards.
    std::vector<ARG> result = {Ref(Empty())};
    EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
    EXPECT_EQ(Describe(result[0].value), "I4 12");
    // The second argument receives SolveFor's status. Solving y = a * b for a gives "a=(y/b)" with
    // status 0.
    std::vector<ARG> solve = {Val(Text("a")), Ref(Empty())};
    EXPECT_EQ(engine.Call("SolveFor", solve), "BSTR a=(y/b)");
    EXPECT_EQ(Describe(solve[1].value), "I4 0");
}

// The name GetMissingVariable returns is the name AssignVariable finds, for
// names outside ASCII too, so a client's loop ends.
TEST(Dispatch, NamesOutsideAsciiComeBackAssignable)
{
    // Each variable is assigned 3. So "größe = maß * 2" gives 6, "maß + Straße * größe" gives 3 +
    // 3 * 3 = 12, and the last formula gives 3 + 3 = 6.
    const std::pair<const char*, const char*> cases[] = {
        {"größe = maß * 2", "R8 6"},
        {"y = maß + Straße * größe", "R8 12"},
        {"y = x\xE2\x82\xAC + a\xF0\x9F\x98\x80", "R8 6"},
    };
    for (const auto& [pszText, pszExpected] : cases) {
        SCOPED_TRACE(pszText);
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        ASSERT_EQ(engine.Call("Compile", {Val(Text(pszText))}), "I4 0");
        // Caps the loop at eight rounds. An engine that keeps naming a variable AssignVariable
        // cannot take would otherwise loop forever; the check after the loop then fails.
        int nRounds = 0;
        // rfind with position 0 tests only for the "BSTR " prefix. A BOOL answer ends the loop.
        for (std::string strMissing = engine.Call("GetMissingVariable");
             strMissing.rfind("BSTR ", 0) == 0 && nRounds < 8; strMissing = engine.Call("GetMissingVariable")) {
            // Drops the five-character "BSTR " prefix and sends the UTF-8 name back unchanged as
            // text.
            const std::string strName = strMissing.substr(5);
            EXPECT_EQ(engine.Call("AssignVariable", {Val(Text(strName.c_str())), Val(Double(3))}), "BOOL true")
                << strName;
            ++nRounds;
        }
        EXPECT_EQ(engine.Call("GetMissingVariable"), "BOOL true");
        std::vector<ARG> result = {Ref(Empty())};
        EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
        EXPECT_EQ(Describe(result[0].value), pszExpected);
    }
}

// A client that recalculates gives one name again and again, in whatever
// spelling: each call finds the variable its name spells, whether it names
// the variable given last or another, with letters in another case, outside
// ASCII, by reference, or as a value coerced to text.
TEST(Dispatch, NamesGivenAgainFindTheirVariables)
{
    // Name is an ARG so a row can give it by value, by reference, or as a non-text value.
    struct ASSIGN_ROW {
        ARG name;
        double dValue;
        // AssignVariable's answer, BOOL true when a variable took the value.
        const char* pszTaken;
        const char* pszResult;  // Calculate's, after the assignment
    };
    // Rows run in order on one engine, and each row keeps the values before it. Starting from
    // größe = 7: a = 2 gives 9, then 10, 11 and 12. "a " and "ab" are refused, so 12 stays.
    // "Größe", differing only in an ASCII letter, is taken. "GRÖßE" also changes ö and is refused.
    // Long 7 names no variable.
    const ASSIGN_ROW rows[] = {
        {Val(Text("a")), 2, "BOOL true", "R8 9"},
        {Val(Text("a")), 3, "BOOL true", "R8 10"},
        {Val(Text("A")), 4, "BOOL true", "R8 11"},
        {Ref(Text("a")), 5, "BOOL true", "R8 12"},
        {Val(Text("a ")), 6, "BOOL false", "R8 12"},
        {Val(Text("ab")), 6, "BOOL false", "R8 12"},
        {Val(Text("größe")), 2, "BOOL true", "R8 7"},
        {Val(Text("größe")), 3, "BOOL true", "R8 8"},
        {Val(Text("GRÖßE")), 9, "BOOL false", "R8 8"},
        {Val(Text("a")), 1, "BOOL true", "R8 4"},
        {Val(Long(7)), 1, "BOOL false", "R8 4"},
        {Val(Text("Größe")), 1, "BOOL true", "R8 2"},
    };
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    ASSERT_EQ(engine.Call("Compile", {Val(Text("y = a + größe"))}), "I4 0");
    // größe gets a value before the loop so every Calculate in it has both variables; a first gets
    // one in the first row.
    ASSERT_EQ(engine.Call("AssignVariable", {Val(Text("größe")), Val(Double(7))}), "BOOL true");
    for (const ASSIGN_ROW& row : rows) {
        // std::to_string of a double prints six decimals, such as "2.000000".
        SCOPED_TRACE(Describe(row.name.value) + " = " + std::to_string(row.dValue));
        EXPECT_EQ(engine.Call("AssignVariable", {row.name, Val(Double(row.dValue))}), row.pszTaken);
        std::vector<ARG> result = {Ref(Empty())};
        EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
        EXPECT_EQ(Describe(result[0].value), row.pszResult);
    }
}

// The name given last is recognised without a lookup only while the engine's
// tree and table stay: after a compile, a formula given to a variable, or a
// cleared formula, the same name is looked up again and reaches the variable
// it spells now, or none.
TEST(Dispatch, TheNameGivenLastIsLookedUpAgainWhenTheFormulaChanges)
{
    struct STEP {
        const char* pszMethod;
        std::vector<ARG> args;
        const char* pszResult;
        const char* pszValue;  // Calculate's value after the step (null: not calculated)
    };
    // Traced: a * 2 gives 6, then 8. After recompiling a + b, with b = 2, a = 1 gives 3 and A = 5
    // gives 7. c = "q = a * 10" with a = 2 gives 2 - 20 = -18. Once the formula is cleared, a is
    // refused. After recompiling, it reaches the new formula's a again: 3 * 2 = 6.
    const STEP steps[] = {
        {"Compile", {Val(Text("y = a * 2"))}, "I4 0", nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Double(3))}, "BOOL true", "R8 6"},
        {"AssignVariable", {Val(Text("a")), Val(Double(4))}, "BOOL true", "R8 8"},
        {"Compile", {Val(Text("y = a + b"))}, "I4 0", nullptr},
        {"AssignVariable", {Val(Text("b")), Val(Double(2))}, "BOOL true", nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Double(1))}, "BOOL true", "R8 3"},
        {"AssignVariable", {Val(Text("A")), Val(Double(5))}, "BOOL true", "R8 7"},
        {"Compile", {Val(Text("y = a - c"))}, "I4 0", nullptr},
        {"AssignVariable", {Val(Text("c")), Val(Text("q = a * 10"))}, "BOOL true", nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Double(2))}, "BOOL true", "R8 -18"},
        {"ClearFormula", {}, "EMPTY", nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Double(2))}, "BOOL false", nullptr},
        {"Compile", {Val(Text("y = 3 * a"))}, "I4 0", nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Double(2))}, "BOOL true", "R8 6"},
    };
    // One engine for all steps, so their order is what the test checks.
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    for (const STEP& step : steps) {
        // Copied so Call gets a non-const vector, as in RunCalls.
        std::vector<ARG> args = step.args;
        SCOPED_TRACE(std::string(step.pszMethod) + (args.empty() ? "" : " " + Describe(args[0].value)));
        EXPECT_EQ(engine.Call(step.pszMethod, args), step.pszResult);
        // Steps with a null pszValue are not calculated.
        if (step.pszValue == nullptr)
            continue;
        std::vector<ARG> result = {Ref(Empty())};
        EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
        EXPECT_EQ(Describe(result[0].value), step.pszValue);
    }
}

// Compile is invoked with a null result pointer. It must still return S_OK and still compile:
// Calculate then gives R8 7 from the formula whose status was never returned.
TEST(Dispatch, ResultMayBeRefused)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    std::vector<ARG> args = {Val(Text("y = 7"))};
    EXPECT_EQ(engine.Invoke(engine.Id("Compile"), args, nullptr), S_OK);
    std::vector<ARG> result = {Ref(Empty())};
    EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
    EXPECT_EQ(Describe(result[0].value), "R8 7");
}

// A client may send arrays of VARIANTs nested as deep as it likes. The
// engine copies what it keeps; a nest too deep to copy is a value it cannot
// use, answered as such, never a crash.
TEST(Dispatch, ValuesNestedTooDeepToCopyAreRefused)
{
    // Number of array levels wrapped around each nested argument.
    constexpr std::size_t DEPTH = 100000;
    struct ROW {
        const char* pszFormula;
        const char* pszMethod;
        std::vector<ARG> args;
        std::size_t nNestArg;  // the argument replaced by the nest
        const char* pszResult;
    };
    // The nested argument replaces the Empty placeholder at nNestArg. The other arguments are
    // ordinary values that the call would otherwise accept.
    ROW rows[] = {
        {nullptr, "CallBuiltin", {Val(Empty()), Val(Empty()), Val(Short(BUILTIN_SUM)), Ref(Long(99))}, 1, "I4 8"},
        {nullptr, "CallBuiltin", {Val(Empty()), Ref(Empty()), Val(Short(BUILTIN_MEAN)), Ref(Long(99))}, 1, "I4 8"},
        {nullptr, "CallBuiltin", {Val(Empty()), Val(Long(1)), Val(Short(BUILTIN_ADD)), Ref(Long(99))}, 0, "I4 8"},
        {"y = a + 1", "AssignVariable", {Val(Text("a")), Val(Empty())}, 1, "BOOL false"},
        {nullptr, "Compile", {Val(Empty())}, 0, "HRESULT 0x80020005"},
    };
    // Not const, because each row's args are rewritten in place below.
    for (ROW& row : rows) {
        SCOPED_TRACE(std::string(row.pszMethod) + " " + std::to_string(row.nNestArg));
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        if (row.pszFormula != nullptr) {
            ASSERT_EQ(engine.Call("Compile", {Val(Text(row.pszFormula))}), "I4 0");
        }
        // The nest goes straight into place: copying it is what fails.
        VARIANT& slot = row.args[row.nNestArg].value;
        // The innermost level is an array-of-VARIANT with a null parray.
        slot.vt = VT_ARRAY | VT_VARIANT;
        slot.parray = nullptr;
        // Each pass creates a one-element array, stores the current slot in its element 0 by plain
        // struct assignment, then points slot at the new array. After DEPTH passes, slot heads
        // DEPTH nested arrays, built without any deep copy.
        for (std::size_t i = 0; i < DEPTH; ++i) {
            // One element with lower bound 0.
            SAFEARRAYBOUND bound = {1, 0};
            SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
            ASSERT_NE(psa, nullptr);
            static_cast<VARIANT*>(psa->pvData)[0] = slot;
            slot.parray = psa;
        }
        // The answer shows the nested value was refused, not a crash.
        EXPECT_EQ(engine.Call(row.pszMethod, row.args), row.pszResult);
        // The engine answers the next call as before.
        EXPECT_EQ(engine.Call("Compile", {Val(Text("y = 2 * 3"))}), "I4 0");
    }
}

// The last error as a client reads it between its calls: each call that can
// fail sets it or, succeeding, clears it; the other calls leave it alone.
TEST(Dispatch, ErrorTextAndPositionFollowTheLastFailingCall)
{
    struct STEP {
        const char* pszMethod;
        std::vector<ARG> args;
        // The method's own answer. It is ASSERTed because later steps rely on the state this step
        // leaves.
        const char* pszResult;
        bool bError;             // a message is expected after the call
        const char* pszPosition;  // and this position, unless null
    };
    // Traced: failing calls set the message; a successful Compile, AssignVariable or SolveFor
    // clears it. GetBuiltinId, GetMissingVariable, ClearFormula and SetAngleMode leave the earlier
    // message in place. This is why rows following a failure still expect one.
    const STEP steps[] = {
        {"Calculate", {Ref(Empty())}, "I4 13", true, "I4 0"},
        {"GetBuiltinId", {Val(Text("sqrt"))}, SQRT_ID.c_str(), true, "I4 0"},
        {"Compile", {Val(Text("y = a / b"))}, "I4 0", false, nullptr},
        {"AssignVariable", {Val(Text("nobody")), Val(Long(1))}, "BOOL false", true, nullptr},
        {"GetMissingVariable", {}, "BSTR a", true, nullptr},
        {"AssignVariable", {Val(Text("a")), Val(Long(1))}, "BOOL true", false, nullptr},
        {"AssignVariable", {Val(Text("b")), Val(Double(0))}, "BOOL true", false, nullptr},
        {"Calculate", {Ref(Empty())}, "I4 2", true, nullptr},
        {"SolveFor", {Val(Text("a")), Ref(Empty())}, "BSTR a=(y*b)", false, nullptr},
        {"CallBuiltin", {Val(Long(1)), Val(Long(0)), Val(Short(BUILTIN_DIVIDE)), Ref(Empty())}, "I4 2", true,
         "I4 0"},
        {"ClearFormula", {}, "EMPTY", true, "I4 0"},
        {"Compile", {Val(Text("y = (a + * b"))}, "I4 7", true, nullptr},
        {"SetAngleMode", {Val(Short(1))}, "BOOL true", true, nullptr},
        {"Compile", {Val(Text("y = 1"))}, "I4 0", false, nullptr},
    };
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    for (const STEP& step : steps) {
        SCOPED_TRACE(std::string(step.pszMethod) + " -> " + step.pszResult);
        // Copied so Call gets a non-const vector.
        std::vector<ARG> args = step.args;
        ASSERT_EQ(engine.Call(step.pszMethod, args), step.pszResult);
        const std::string strText = engine.Call("GetErrorText");
        const std::string strPosition = engine.Call("GetErrorPosition");
        // Every read must come back as a BSTR and an I4, whether or not an error is pending.
        ASSERT_EQ(strText.rfind("BSTR ", 0), 0u) << strText;
        ASSERT_EQ(strPosition.rfind("I4 ", 0), 0u) << strPosition;
        if (step.bError) {
            // Only non-emptiness is required, meaning longer than the prefix; the wording is not
            // checked here.
            EXPECT_GT(strText.size(), std::string("BSTR ").size()) << strText;
            if (step.pszPosition != nullptr) {
                EXPECT_EQ(strPosition, step.pszPosition);
            }
        } else {
            // With no error, the text is empty and the position is 0.
            EXPECT_EQ(strText, "BSTR ");
            EXPECT_EQ(strPosition, "I4 0");
        }
    }
}

TEST(Dispatch, NamesFindTheirDispidsWhateverTheirCase)
{
    // The fifteen methods take DISPIDs 1 to 15 in this order, whatever the case of the name. Near
    // misses are unknown: a prefix, an extension, a trailing space, or an empty name.
    const std::pair<const char*, DISPID> rows[] = {
        {"Compile", 1},
        {"getmissingvariable", 2},
        {"ASSIGNVARIABLE", 3},
        {"ClearFormula", 4},
        {"setAngleMode", 5},
        {"CallBuiltin", 6},
        {"SetBuiltinNameSet", 7},
        {"GetBuiltinId", 8},
        {"calculate", 9},
        {"GetBuiltinNameById", 10},
        {"GetSyntaxClass", 11},
        {"GetBuiltinInvertible", 12},
        {"SolveFor", 13},
        {"GetErrorText", 14},
        {"geterrorposition", 15},
        {"Compil", DISPID_UNKNOWN},
        {"Compiles", DISPID_UNKNOWN},
        {"Compile ", DISPID_UNKNOWN},
        {"", DISPID_UNKNOWN},
    };
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    for (const auto& [pszName, dispidExpected] : rows) {
        SCOPED_TRACE(pszName);
        // data() gives the writable LPOLESTR that GetIDsOfNames takes, kept alive by strName.
        std::basic_string<OLECHAR> strName = Wide(pszName);
        LPOLESTR pszWide = strName.data();
        // Starts at 0 so the checks show that a failed lookup writes DISPID_UNKNOWN rather than
        // leaving the variable untouched.
        DISPID dispid = 0;
        const HRESULT hr = engine.Get()->GetIDsOfNames(IID_NULL, &pszWide, 1, 0, &dispid);
        EXPECT_EQ(hr, dispidExpected == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
        EXPECT_EQ(dispid, dispidExpected);
    }
}

// The method's name still gets its DISPID, the parameter's name gets DISPID_UNKNOWN, and the call
// as a whole returns DISP_E_UNKNOWNNAME.
TEST(Dispatch, ParameterNamesAreUnknown)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    std::basic_string<OLECHAR> strMethod = Wide("Compile");
    std::basic_string<OLECHAR> strParam = Wide("text");
    LPOLESTR names[] = {strMethod.data(), strParam.data()};
    DISPID dispids[] = {0, 0};
    EXPECT_EQ(engine.Get()->GetIDsOfNames(IID_NULL, names, 2, 0, dispids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(dispids[0], 1);
    EXPECT_EQ(dispids[1], DISPID_UNKNOWN);
}

// Calls that break the protocol fail with its error and, for an argument
// that cannot be had as its parameter's type, that argument's index in
// rgvarg (where the last argument comes first).
TEST(Dispatch, ProtocolErrorsNameTheirCause)
{
    // nArgErr is preset to this value. Rows that expect no argument index expect it back
    // unchanged.
    constexpr UINT NO_INDEX = 99;
    struct PROTOCOL_ROW {
        const char* pszWhat;
        DISPID dispid;
        WORD wFlags;
        std::vector<ARG> args;
        UINT cNamedArgs;
        HRESULT hrExpected;
        // An index into rgvarg, which is in reverse order. For CallBuiltin's four arguments, its
        // third (the id) is index 1 and its fourth (the result) is index 0.
        UINT nArgErrExpected;
    };
    // Rows cover arguments that cannot be coerced or are passed the wrong way, argument counts,
    // named arguments, DISPIDs outside 1 to 15, and flags. Only DISPATCH_METHOD, alone or with
    // DISPATCH_PROPERTYGET, is accepted.
    const PROTOCOL_ROW rows[] = {
        {"text that spells no number, for a short", 5, DISPATCH_METHOD, {Val(Text("two"))}, 0, DISP_E_TYPEMISMATCH,
         0},
        {"long beyond a short's range", 5, DISPATCH_METHOD, {Val(Long(40000))}, 0, DISP_E_TYPEMISMATCH, 0},
        {"null for text", 1, DISPATCH_METHOD, {Val(Null())}, 0, DISP_E_TYPEMISMATCH, 0},
        {"text for the id of CallBuiltin", 6, DISPATCH_METHOD,
         {Val(Long(1)), Val(Long(2)), Val(Text("x")), Ref(Empty())}, 0, DISP_E_TYPEMISMATCH, 1},
        {"value for CallBuiltin's result", 6, DISPATCH_METHOD,
         {Val(Long(1)), Val(Long(2)), Val(Short(BUILTIN_ADD)), Val(Long(0))}, 0, DISP_E_TYPEMISMATCH, 0},
        {"long reference for Calculate's result", 9, DISPATCH_METHOD, {TypedRef(Long(0))}, 0, DISP_E_TYPEMISMATCH,
         0},
        {"text reference for SolveFor's status", 13, DISPATCH_METHOD, {Val(Text("x")), TypedRef(Text("s"))}, 0,
         DISP_E_TYPEMISMATCH, 0},
        {"value for SolveFor's status", 13, DISPATCH_METHOD, {Val(Text("x")), Val(Long(0))}, 0,
         DISP_E_TYPEMISMATCH, 0},
        {"too few arguments", 1, DISPATCH_METHOD, {}, 0, DISP_E_BADPARAMCOUNT, NO_INDEX},
        {"too many arguments", 4, DISPATCH_METHOD, {Val(Long(1))}, 0, DISP_E_BADPARAMCOUNT, NO_INDEX},
        {"a named argument", 1, DISPATCH_METHOD, {Val(Text("y = 1"))}, 1, DISP_E_NONAMEDARGS, NO_INDEX},
        {"DISPID 0", 0, DISPATCH_METHOD, {}, 0, DISP_E_MEMBERNOTFOUND, NO_INDEX},
        {"DISPID 16, after the last method", 16, DISPATCH_METHOD, {}, 0, DISP_E_MEMBERNOTFOUND, NO_INDEX},
        {"an argument for GetErrorText", 14, DISPATCH_METHOD, {Val(Long(1))}, 0, DISP_E_BADPARAMCOUNT, NO_INDEX},
        {"property put", 5, DISPATCH_PROPERTYPUT, {Val(Short(1))}, 0, DISP_E_MEMBERNOTFOUND, NO_INDEX},
        {"property get alone", 2, DISPATCH_PROPERTYGET, {}, 0, DISP_E_MEMBERNOTFOUND, NO_INDEX},
        {"method or property get, as scripts call", 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, 0, S_OK,
         NO_INDEX},
    };
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    for (const PROTOCOL_ROW& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        std::vector<ARG> args = row.args;
        // Receives the method's return value, so each call has a result pointer.
        CVar result;
        UINT nArgErr = NO_INDEX;
        EXPECT_EQ(engine.Invoke(row.dispid, args, &result, &nArgErr, row.wFlags, row.cNamedArgs),
                  row.hrExpected);
        EXPECT_EQ(nArgErr, row.nArgErrExpected);
    }
    std::vector<ARG> none;
    // After every protocol error, the same engine still accepts a valid call.
    EXPECT_EQ(engine.Invoke(engine.Id("ClearFormula"), none), S_OK);
}

TEST(Dispatch, InterfaceOtherThanNullIsRefused)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    // No arguments and no named arguments.
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    // DISPID 4 is ClearFormula, as the name table shows. Only IID_NULL is accepted as the
    // interface.
    EXPECT_EQ(engine.Get()->Invoke(4, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    std::basic_string<OLECHAR> strName = Wide("Compile");
    LPOLESTR pszName = strName.data();
    DISPID dispid = 0;
    EXPECT_EQ(engine.Get()->GetIDsOfNames(IID_IDispatch, &pszName, 1, 0, &dispid), DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, NoTypeInformation)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    // Preset to a nonzero value so the check shows GetTypeInfoCount writes 0.
    UINT nCount = 7;
    EXPECT_EQ(engine.Get()->GetTypeInfoCount(&nCount), S_OK);
    EXPECT_EQ(nCount, 0u);
    // Preset to a non-null pointer that is only compared, never used, so the check shows a failed
    // GetTypeInfo writes null.
    ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(&nCount);
    EXPECT_EQ(engine.Get()->GetTypeInfo(0, 0, &pInfo), DISP_E_BADINDEX);
    EXPECT_EQ(pInfo, nullptr);
}

}  // namespace

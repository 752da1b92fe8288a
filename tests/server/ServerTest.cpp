// The server's entry points, class factory and object lifetime, and engines
// used on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerClient.h"

namespace {

// {00000000-0000-0000-0000-000000000001}: no class of this server.
constexpr CLSID OTHER_CLSID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Each test reaches the loaded server through the entry points in Server(). SetUp and TearDown
// both require CanUnloadNow to answer S_OK, so an object or lock left alive fails the test that
// left it.
class CServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null entry point means the library or that export was not found; the ASSERT ends the
        // test before anything calls through it.
        ASSERT_NE(Server().pfnGetClassObject, nullptr) << "cannot load " << ServerPath();
        ASSERT_NE(Server().pfnCanUnloadNow, nullptr);
        ASSERT_NE(Server().pfnRegisterServer, nullptr);
        // Every test starts and ends with nothing alive.
        ASSERT_EQ(Server().pfnCanUnloadNow(), S_OK);
    }
    // Any engine, factory or lock still alive keeps CanUnloadNow at S_FALSE and is reported here.
    void TearDown() override { EXPECT_EQ(Server().pfnCanUnloadNow(), S_OK); }

    // Returns the engine's class factory holding one reference the caller must Release, or null
    // after a recorded failure. EXPECT is used because gtest's ASSERT macros only work in
    // functions returning void.
    static IClassFactory* Factory()
    {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(Server().pfnGetClassObject(TEST_ENGINE_CLSID, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        return pFactory;
    }
};

TEST_F(CServerTest, ClassObjectIsServedForTheEngineOnly)
{
    struct ROW {
        const char* pszWhat;
        const CLSID* pClsid;
        const IID* pIid;
        HRESULT hrExpected;
    };
    // Each row names a class, an interface and the HRESULT GetClassObject must give; only the S_OK
    // rows may leave an object behind.
    const ROW rows[] = {
        {"the engine's class factory", &TEST_ENGINE_CLSID, &IID_IClassFactory, S_OK},
        {"the engine's class object as IUnknown", &TEST_ENGINE_CLSID, &IID_IUnknown, S_OK},
        {"an interface the factory lacks", &TEST_ENGINE_CLSID, &IID_IDispatch, E_NOINTERFACE},
        {"another class", &OTHER_CLSID, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        // The out pointer starts non-null, holding its own address, so the check below proves that
        // a failing call writes null rather than leaving it as it was.
        IUnknown* pObject = reinterpret_cast<IUnknown*>(&pObject);
        EXPECT_EQ(Server().pfnGetClassObject(*row.pClsid, *row.pIid, reinterpret_cast<void**>(&pObject)),
                  row.hrExpected);
        // Success and a non-null object must go together: S_OK with null, or a failure with an
        // object, both fail here.
        EXPECT_EQ(pObject != nullptr, row.hrExpected == S_OK);
        if (pObject != nullptr)
            pObject->Release();
    }
}

TEST_F(CServerTest, FactoryAnswersItsInterfacesAndRefusesAggregation)
{
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    void* pObject = &pObject;
    EXPECT_EQ(pFactory->QueryInterface(IID_IDispatch, &pObject), E_NOINTERFACE);
    EXPECT_EQ(pObject, nullptr);
    ASSERT_EQ(pFactory->QueryInterface(IID_IUnknown, &pObject), S_OK);
    static_cast<IUnknown*>(pObject)->Release();

    // Any non-null IUnknown serves as the outer object; the factory must refuse it and write null.
    CEngineClient outer;
    ASSERT_NE(outer.Get(), nullptr);
    pObject = &pObject;
    EXPECT_EQ(pFactory->CreateInstance(outer.Get(), IID_IUnknown, &pObject), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pObject, nullptr);

    // A refused interface leaves no object behind (TearDown checks the count).
    pObject = &pObject;
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IClassFactory, &pObject), E_NOINTERFACE);
    EXPECT_EQ(pObject, nullptr);
    // Drops the test's only factory reference, so TearDown can find the count at zero.
    pFactory->Release();
}

TEST_F(CServerTest, EngineIsDispatchAndUnknownAndLivesUntilItsLastRelease)
{
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    IUnknown* pUnknown = nullptr;
    // After the factory is released below, this engine is the only thing alive, and it alone keeps
    // CanUnloadNow at S_FALSE.
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    pFactory->Release();
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE);

    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(pUnknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)), S_OK);
    void* pOther = &pOther;
    EXPECT_EQ(pUnknown->QueryInterface(IID_IClassFactory, &pOther), E_NOINTERFACE);
    EXPECT_EQ(pOther, nullptr);
    // Two references are held, pUnknown and pDispatch, so AddRef gives 3 and two Releases bring it
    // back to 1, the one pDispatch still holds.
    EXPECT_EQ(pUnknown->AddRef(), 3u);
    EXPECT_EQ(pUnknown->Release(), 2u);
    EXPECT_EQ(pUnknown->Release(), 1u);
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE);

    // The last reference still reaches a working engine.
    CEngineClient engine(pDispatch);
    EXPECT_EQ(engine.Call("Compile", {Val(Text("y = 1 + 2"))}), "I4 0");
}

TEST_F(CServerTest, UnloadIsRefusedWhileAnEngineOrALockLives)
{
    {
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        // Scratch engines inside a method count while they live, and are gone
        // when it returns.
        EXPECT_EQ(engine.Call("Compile", {Val(Text("y = a * b"))}), "I4 0");
        EXPECT_EQ(engine.Call("AssignVariable", {Val(Text("b")), Val(Text("q = c + 1"))}), "BOOL true");
        // The engine counts while it is in scope; leaving the block releases it, and the check
        // after the block needs S_OK.
        EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_OK);

    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    // Two locks need two unlocks. Releasing the factory in between does not drop them, and a fresh
    // factory from GetClassObject can undo them.
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory->Release();
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE);
    pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    // One of the two locks is still held, so the count is not yet zero.
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_OK);
    pFactory->Release();
}

// An unlock without a lock releases nothing: neither a live engine nor a
// later lock can be cancelled by it.
TEST_F(CServerTest, UnmatchedUnlockLeavesTheCountAlone)
{
    IClassFactory* pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);
    // Nothing is locked, so this unlock must succeed and leave the count as it is, which the
    // engine check below and TearDown both observe.
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    {
        CEngineClient engine;
        ASSERT_NE(engine.Get(), nullptr);
        EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE) << "an engine lives";
    }
    // Lock, unlock, unmatched unlock, lock: counted as 1, 0, 0, 1 the count ends with one lock
    // held. Counted as 1, 0, -1, 0 it would end at zero and the S_FALSE check below would fail.
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_FALSE) << "a lock is held";
    // Drops the one remaining lock so TearDown finds zero.
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory->Release();
}

TEST_F(CServerTest, TwoEnginesKeepTheirOwnFormulaAndSettings)
{
    CEngineClient first;
    CEngineClient second;
    ASSERT_NE(first.Get(), nullptr);
    ASSERT_NE(second.Get(), nullptr);
    // Only first changes its angle mode; second keeps its default. The same formula with x = 90
    // must therefore give 1 in second and a different value in first.
    EXPECT_EQ(first.Call("SetAngleMode", {Val(Short(1))}), "BOOL true");
    EXPECT_EQ(first.Call("Compile", {Val(Text("y = sin(x)"))}), "I4 0");
    EXPECT_EQ(second.Call("Compile", {Val(Text("y = sin(x)"))}), "I4 0");
    EXPECT_EQ(first.Call("AssignVariable", {Val(Text("x")), Val(Long(90))}), "BOOL true");
    EXPECT_EQ(second.Call("AssignVariable", {Val(Text("x")), Val(Long(90))}), "BOOL true");
    std::vector<ARG> firstResult = {Ref(Empty())};
    std::vector<ARG> secondResult = {Ref(Empty())};
    EXPECT_EQ(first.Call("Calculate", firstResult), "I4 0");
    EXPECT_EQ(second.Call("Calculate", secondResult), "I4 0");
    EXPECT_EQ(Describe(secondResult[0].value), "R8 1");  // degrees
    EXPECT_NE(Describe(firstResult[0].value), "R8 1");   // radians: sin 90
    // With its formula cleared, first takes name set 2, while second still holds its compiled
    // formula and refuses it; each answer depends only on that engine's own state.
    EXPECT_EQ(first.Call("ClearFormula"), "EMPTY");
    EXPECT_EQ(first.Call("SetBuiltinNameSet", {Val(Long(2))}), "BOOL true");
    EXPECT_EQ(second.Call("SetBuiltinNameSet", {Val(Long(2))}), "BOOL false");
}

// Clients on several threads create engines and run whole sessions at once;
// every result is the one its own inputs give.
TEST_F(CServerTest, EnginesOnSeveralThreadsWorkIndependently)
{
    constexpr int THREADS = 4;
    constexpr int CYCLES = 200;
    std::mutex failureLock;
    std::vector<std::string> failures;
    // Each thread creates a new engine every cycle. a, b and c differ by thread and cycle so a
    // crossed result shows: thread 2, cycle 5 has a = 3, b = 5, c = 2005 and expects 2020.
    auto run = [&](int nThread) {
        for (int nCycle = 0; nCycle < CYCLES; ++nCycle) {
            CEngineClient engine;
            const std::int32_t a = nThread + 1;
            const std::int32_t b = nCycle;
            const std::int32_t c = nThread * 1000 + nCycle;
            std::vector<ARG> result = {Ref(Empty())};
            // A braced initializer list is evaluated left to right, so the calls run in the listed
            // order: GetMissingVariable names a before any input and answers true once all three
            // are assigned.
            const std::string steps[] = {
                engine.Call("Compile", {Val(Text("y = a * b + c"))}),
                engine.Call("GetMissingVariable"),
                engine.Call("AssignVariable", {Val(Text("a")), Val(Long(a))}),
                engine.Call("AssignVariable", {Val(Text("b")), Val(Long(b))}),
                engine.Call("AssignVariable", {Val(Text("c")), Val(Long(c))}),
                engine.Call("GetMissingVariable"),
                engine.Call("Calculate", result),
                Describe(result[0].value),
            };
            const std::string expected[] = {
                "I4 0", "BSTR a", "BOOL true", "BOOL true", "BOOL true", "BOOL true", "I4 0",
                "I4 " + std::to_string(a * b + c),
            };
            for (std::size_t i = 0; i < std::size(steps); ++i) {
                if (steps[i] != expected[i]) {
                    // Threads add to failures only under the lock; the vector is read only after
                    // every thread has joined.
                    std::lock_guard<std::mutex> guard(failureLock);
                    failures.push_back("thread " + std::to_string(nThread) + " cycle " + std::to_string(nCycle) +
                                       " step " + std::to_string(i) + ": " + steps[i] + " instead of " +
                                       expected[i]);
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int nThread = 0; nThread < THREADS; ++nThread)
        threads.emplace_back(run, nThread);
    for (std::thread& thread : threads)
        thread.join();
    // gtest streams the message only when the expectation fails, so front() is reached only when
    // there is at least one failure.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
}

// Clients on several threads share one engine object: its calls take turns,
// so each answers as one of the orders the calls could have run in would
// have it, and the object stays whole.
TEST_F(CServerTest, ThreadsSharingOneEngineTakeTurns)
{
    constexpr int THREADS = 4;
    constexpr int CYCLES = 300;
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    ASSERT_EQ(engine.Call("Compile", {Val(Text("y = a * 2 + b"))}), "I4 0");
    std::mutex failureLock;
    std::vector<std::string> failures;
    // Accepts strActual when it begins with any allowed prefix (rfind at position 0), so "BOOL "
    // accepts either answer. Anything else is recorded under the step's name.
    auto expect = [&](const std::string& strActual, std::initializer_list<const char*> allowed, const char* pszStep) {
        for (const char* pszAllowed : allowed)
            if (strActual.rfind(pszAllowed, 0) == 0)
                return;
        std::lock_guard<std::mutex> guard(failureLock);
        failures.push_back(std::string(pszStep) + ": " + strActual);
    };
    auto run = [&](int nThread) {
        for (int nCycle = 0; nCycle < CYCLES; ++nCycle) {
            // Every step replaces or reads the tree that the others use.
            expect(engine.Call("Compile", {Val(Text("y = a * 2 + b"))}), {"I4 0"}, "Compile");
            expect(engine.Call("AssignVariable", {Val(Text("a")), Val(Long(nThread))}), {"BOOL true"}, "a");
            // Other threads may recompile or assign between these calls, so only the kind of
            // answer is fixed here.
            expect(engine.Call("AssignVariable", {Val(Text("b")), Val(Text("c + 1"))}), {"BOOL "}, "b");
            // Depending on how the threads interleave, b may still be missing, b's formula may
            // leave c missing, or nothing is missing.
            expect(engine.Call("GetMissingVariable"), {"BSTR b", "BSTR c", "BOOL true"}, "GetMissingVariable");
            std::vector<ARG> result = {Ref(Empty())};
            expect(engine.Call("Calculate", result), {"I4 0"}, "Calculate");
            std::vector<ARG> solve = {Val(Text("a")), Ref(Empty())};
            // The solved form shows b either as itself or replaced by its assigned formula c + 1.
            expect(engine.Call("SolveFor", solve), {"BSTR a=((y-b)/2)", "BSTR a=((y-(c+1))/2)"}, "SolveFor");
        }
    };
    std::vector<std::thread> threads;
    for (int nThread = 0; nThread < THREADS; ++nThread)
        threads.emplace_back(run, nThread);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();

    // Alone again, the object calculates as a fresh one would.
    ASSERT_EQ(engine.Call("Compile", {Val(Text("y = a * 2 + b"))}), "I4 0");
    // After the fresh compile above, a = 5 and b = 1 must give 5 * 2 + 1 = 11, as they would on a
    // new object.
    EXPECT_EQ(engine.Call("AssignVariable", {Val(Text("a")), Val(Long(5))}), "BOOL true");
    EXPECT_EQ(engine.Call("AssignVariable", {Val(Text("b")), Val(Long(1))}), "BOOL true");
    std::vector<ARG> result = {Ref(Empty())};
    EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
    EXPECT_EQ(Describe(result[0].value), "I4 11");
}

}  // namespace

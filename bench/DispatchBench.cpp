// The cost of the automation object's turn-taking: the Simple workload's
// calculation made through IDispatch::Invoke, as a client of the server makes
// it, beside the same calculation on the engine directly
// (BM_Calculate_Simple/Formula), and the object's lock alone.
//   BM_Calculate_Simple/Dispatch   Invoke AssignVariable of a new a, then
//                                  Invoke Calculate, on one object
//   BM_EngineLock/Uncontended      taking and leaving the object's lock, as
//                                  its calls hold it
//   BM_EngineLock/Plain            the same with the plain re-entrant lock
//                                  that the variable tables and parse
//                                  stacks take
#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "bench/DispatchCall.h"
#include "platform/BiasedCriticalSection.h"
#include "server/EngineObject.h"

namespace {

VARIANT TextVariant(const char16_t* pszText)
{
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BSTR;
    var.bstrVal = SysAllocString(pszText);
    return var;
}

// The inputs of the Simple workload, as ExpressionBench gives them.
bool Prepare(IDispatch& object)
{
    VARIANT text = TextVariant(u"y = a*b + c/d - sqrt(e)");
    VARIANT status;
    VariantInit(&status);
    bool bDone = SUCCEEDED(InvokeMethod(object, BENCH_DISPID_COMPILE, &text, 1, &status)) && status.lVal == 0;
    VariantClear(&text);
    const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e"};
    const double values[] = {1.5, 2.0, 10.0, 4.0, 16.0};
    for (std::size_t i = 0; i < 5 && bDone; ++i) {
        VARIANT args[2] = {DoubleVariant(values[i]), TextVariant(names[i])};
        VARIANT taken;
        VariantInit(&taken);
        bDone = SUCCEEDED(InvokeMethod(object, BENCH_DISPID_ASSIGN, args, 2, &taken)) && taken.boolVal != 0;
        VariantClear(&args[1]);
    }
    return bDone;
}

void CalculateDispatch(benchmark::State& state)
{
    auto* pObject = new CEngineObject;
    pObject->AddRef();
    if (!Prepare(*pObject)) {
        state.SkipWithError("the object does not take the workload");
        pObject->Release();
        return;
    }
    VARIANT assign[2] = {DoubleVariant(0.0), TextVariant(u"a")};
    VARIANT value;
    VariantInit(&value);
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &value;
    VARIANT status;
    VariantInit(&status);
    std::size_t nStep = 0;
    for (auto _ : state) {
        assign[0].dblVal = 0.25 + 0.25 * static_cast<double>(nStep++ % 16);
        InvokeMethod(*pObject, BENCH_DISPID_ASSIGN, assign, 2, &status);
        if (FAILED(InvokeMethod(*pObject, BENCH_DISPID_CALCULATE, &reference, 1, &status)) || status.lVal != 0) {
            state.SkipWithError("Calculate failed");
            break;
        }
        benchmark::DoNotOptimize(value.dblVal);
    }
    VariantClear(&assign[1]);
    VariantClear(&value);
    pObject->Release();
}

void HoldAndLeave(benchmark::State& state)
{
    CBiasedCriticalSection lock;
    for (auto _ : state) {
        const CBiasedCriticalSection::CHold hold(lock);
        benchmark::ClobberMemory();
    }
}

template <class TLock>
void TakeAndLeave(benchmark::State& state)
{
    TLock lock;
    for (auto _ : state) {
        const CLockGuard guard(lock);
        benchmark::ClobberMemory();
    }
}

}  // namespace

void RegisterDispatchBenchmarks()
{
    benchmark::RegisterBenchmark("BM_Calculate_Simple/Dispatch", CalculateDispatch);
    benchmark::RegisterBenchmark("BM_EngineLock/Uncontended", HoldAndLeave);
    benchmark::RegisterBenchmark("BM_EngineLock/Plain", TakeAndLeave<CCriticalSection>);
}

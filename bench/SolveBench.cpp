// SolveFor on formulas of growing depth; muparser has no solver, so these
// rows stand alone. Each run labels itself with the rearranged formula, so the
// listing shows what was timed.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "engine/FormulaEngine.h"

namespace {

struct SOLVE_WORKLOAD {
    const char* szName;
    const char* szFormula;
    const char* szUnknown;
};

constexpr SOLVE_WORKLOAD SOLVE_WORKLOADS[] = {
    {"Sum", "y = 2 * (a + x)", "x"},
    {"Quotient", "y = (a + x) / (b - 1)", "x"},
    {"Exponential", "y = 3 - exp(2 * x)", "x"},
};

void SolveFormula(benchmark::State& state, const SOLVE_WORKLOAD& row)
{
    CFormulaEngine engine;
    if (engine.Compile(row.szFormula) != 0) {
        state.SkipWithError("Compile failed");
        return;
    }
    const CString strUnknown = row.szUnknown;
    std::int32_t nStatus = 0;
    const CString strSolved = engine.SolveFor(strUnknown, &nStatus);
    if (nStatus != 0 || strSolved.empty()) {
        state.SkipWithError(("SolveFor failed with status " + std::to_string(nStatus)).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.SolveFor(strUnknown, &nStatus));
    }
    state.SetLabel(strSolved);
}

}  // namespace

void RegisterSolveBenchmarks()
{
    for (const SOLVE_WORKLOAD& row : SOLVE_WORKLOADS)
        benchmark::RegisterBenchmark((std::string("BM_SolveFor_") + row.szName + "/Formula").c_str(),
                                     SolveFormula, row);
}

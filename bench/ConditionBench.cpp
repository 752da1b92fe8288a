// y = if(((...(a > b)...)), 1, 2) with n pairs of parentheses around the
// condition: the time to compile it must grow no faster than n, as that of
// y = ((...(a)...)) does. muparser has no such construct to compare with, so
// the rows have no partner.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "engine/FormulaEngine.h"

namespace {

void CompileParenthesizedCondition(benchmark::State& state)
{
    const auto nPairs = static_cast<std::size_t>(state.range(0));
    const std::string strText = "y = if(" + std::string(nPairs, '(') + "a > b" + std::string(nPairs, ')') + ", 1, 2)";
    for (auto _ : state) {
        CFormulaEngine engine;
        if (engine.Compile(strText) != 0) {
            state.SkipWithError("the formula does not compile");
            break;
        }
    }
}

}  // namespace

void RegisterConditionBenchmarks()
{
    benchmark::RegisterBenchmark("BM_Compile_ParenthesizedCondition/Formula", CompileParenthesizedCondition)
        ->RangeMultiplier(10)
        ->Range(100, 100000)
        ->Arg(500000)  // a text of a million characters, just under the length limit
        ->Unit(benchmark::kMicrosecond);
}

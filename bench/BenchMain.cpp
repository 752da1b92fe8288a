// formula_bench: every family registers its runs, the catalogue is filled once
// as the server does at start, and Google Benchmark runs what the command
// line selects (--benchmark_filter and the other options pass through).
#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "builtins/BuiltinCatalogue.h"

int main(int argc, char** argv)
{
    RegisterExpressionBenchmarks();
    RegisterSolveBenchmarks();
    RegisterRangeBenchmarks();
    RegisterConditionBenchmarks();
    RegisterDispatchBenchmarks();
    RegisterRegistryBenchmarks();
    RegisterColumnsBenchmarks();
    RegisterCsvBenchmarks();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FillCatalogue();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EmptyCatalogue();
    return 0;
}

// The benchmark families of formula_bench. Each family registers its runs
// under names that put this engine's row (".../Formula") beside its peers'
// (".../MuParser", ".../FParser", ".../Ixion") for the same workload.
//
// fparser and libixion are optional: their rows are registered only when the
// build found them (FORMULA_BENCH_FPARSER, FORMULA_BENCH_IXION), and their
// timing loops live in their own files so that no other file needs their
// headers.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <benchmark/benchmark.h>

#include "platform/Platform.h"

// Compile and calculate of three expressions, this engine against muparser.
void RegisterExpressionBenchmarks();
// SolveFor on a few formulas (muparser has no solver).
void RegisterSolveBenchmarks();
// sum over ranges of 1,000 to 1,000,000 cells: compile, then calculate.
void RegisterRangeBenchmarks();
// A conditional whose condition sits in 100 to 100,000 pairs of parentheses.
void RegisterConditionBenchmarks();
// The Simple calculation through the automation object, and its lock.
void RegisterDispatchBenchmarks();
// Lookups in the Linux registry file of 1,000 to 1,000,000 entries.
void RegisterRegistryBenchmarks();
// Whole columns through the facade, against its own loop of set and calculate.
void RegisterColumnsBenchmarks();
// The per-row work of formula --csv (CsvRowBench.cpp).
void RegisterCsvBenchmarks();

// A VT_R8 VARIANT, as a client hands a number to AssignVariable.
inline VARIANT DoubleVariant(double dValue)
{
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_R8;
    var.dblVal = dValue;
    return var;
}

// One expression over the five variables a to e, in each library's language,
// with a hand-written C++ function that every library's result is checked
// against before a row is timed.
struct EXPRESSION_WORKLOAD {
    const char* szName;
    const char* szFormula;   // this engine's statement
    const char* szMuParser;  // the same expression for muparser
    const char* szFParser;   // and for fparser
    double (*pfnNative)(const double* pValues);  // a to e in order
};

inline constexpr std::array<const char*, 5> VARIABLE_NAMES = {"a", "b", "c", "d", "e"};
inline constexpr std::array<double, 5> VARIABLE_VALUES = {1.5, 2.0, 10.0, 4.0, 16.0};

// The values a takes in turn: they cross b, so the conditional takes both
// branches.
inline constexpr std::size_t A_VALUE_COUNT = 16;
inline double AValue(std::size_t nStep) { return 0.25 + 0.25 * static_cast<double>(nStep % A_VALUE_COUNT); }

// Whether a library's result matches the hand-written function's.
inline bool SameResult(double dActual, double dExpected)
{
    return dActual == dExpected ||
           std::fabs(dActual - dExpected) <= 1e-12 * std::fmax(1.0, std::fabs(dExpected));
}

// Processor seconds this process has used so far: what the range rows divide
// by their cells, since other processes on a busy machine inflate the wall
// clock but not this.
inline double ProcessorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The range workload: x = sum(A1:An) over cells A1 to An set one by one to
// RangeCellValue of their row, checked against NativeRangeSum, a plain loop.
inline constexpr std::int64_t RANGE_SIZES[] = {1000, 100000, 1000000};
inline double RangeCellValue(std::size_t nRow) { return static_cast<double>(nRow % 7); }
inline double NativeRangeSum(std::size_t nCells)
{
    double dSum = 0;
    for (std::size_t nRow = 1; nRow <= nCells; ++nRow)
        dSum += RangeCellValue(nRow);
    return dSum;
}
// The cells the calculation rows change in turn, spread over the range.
inline constexpr std::size_t CHANGED_CELL_COUNT = 16;
inline std::size_t ChangedRow(std::size_t nStep, std::size_t nCells)
{
    return 1 + (nStep % CHANGED_CELL_COUNT) * nCells / CHANGED_CELL_COUNT;
}

#if FORMULA_BENCH_FPARSER
// fparser's rows: a new value of a, then Eval; and Parse plus the first Eval.
void CalculateFParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row);
void CompileFParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row);
#endif

#if FORMULA_BENCH_IXION
// libixion's rows for a column of nCells numbers summed by one formula cell:
// the build (the formula, every cell set one by one, the first calculation),
// one cell changed and the sum calculated again, and the document's end.
void BuildRangeIxion(benchmark::State& state);
void CalculateRangeIxion(benchmark::State& state);
void DestroyRangeIxion(benchmark::State& state);
#endif

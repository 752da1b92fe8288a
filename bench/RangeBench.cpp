// x = sum(A1:An) for n of 1,000, 100,000 and 1,000,000: what one range cell
// costs to compile, to keep and to calculate, so that growth with n shows.
//
// BM_Compile_Range/Formula/n times Compile alone into a fresh engine (the
// engine's construction and destruction run with the timers paused) and
// counts bytes_per_cell, the heap the compiled engine keeps: glibc's count of
// bytes in use, small and mapped blocks alike, after the compile less before.
// BM_Calculate_Range/Formula/n gives every cell a value once, then times the
// change of one cell followed by Calculate; ns_per_cell is the processor time
// of that loop over the cells it calculated, which other processes on a busy
// machine do not inflate as they do the wall clock.
// BM_Fill_Range/Formula/n runs the client's fill loop (GetMissingVariable,
// then AssignVariable of a number, until TRUE) over a freshly compiled range;
// ns_per_cell is its processor time per cell, flat in n when the loop is
// linear. BM_Fill_ConditionalRange/Formula/n does the same for
// `x = if(a > 0, sum(A1:An), 0)`, whose condition is asked for first.
// BM_Build_Range/Formula/n times the whole build into a fresh engine: the
// Compile, every cell given its number by AssignVariable (names made before
// the timer starts), and the first Calculate; bytes_per_cell is the heap the
// built engine keeps. BM_Destroy_Range/Formula/n times the built engine's
// destruction. libixion's rows of the same names (.../Ixion/n) do the same
// work on a spreadsheet document, in the same process.
// muparser and fparser have no ranges, and an expression naming a million
// bound variables is no comparable workload, so these rows have no partner
// of theirs.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "engine/FormulaEngine.h"
#include "platform/HeapUsage.h"

namespace {

constexpr std::int64_t FILL_SIZES[] = {1000, 10000, 100000, 1000000};

// Appending to a named text, rather than "A" + text, keeps g++ 12's false
// -Wrestrict warning on prepended literals away.
CString CellName(std::size_t nRow)
{
    CString strName = "A";
    strName += std::to_string(nRow);
    return strName;
}

CString RangeFormula(std::size_t nCells) { return "x = sum(A1:" + CellName(nCells) + ")"; }

void CompileRange(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    const CString strFormula = RangeFormula(nCells);
    std::size_t nKeptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pEngine = std::make_unique<CFormulaEngine>();
        const std::size_t nHeapBefore = HeapBytesInUse();
        state.ResumeTiming();
        const std::int32_t nStatus = pEngine->Compile(strFormula);
        state.PauseTiming();
        const std::size_t nHeapAfter = HeapBytesInUse();
        pEngine.reset();
        state.ResumeTiming();
        if (nStatus != 0) {
            state.SkipWithError(("Compile failed with status " + std::to_string(nStatus)).c_str());
            break;
        }
        nKeptBytes = nHeapAfter > nHeapBefore ? nHeapAfter - nHeapBefore : 0;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["bytes_per_cell"] = static_cast<double>(nKeptBytes) / static_cast<double>(nCells);
}

void CalculateRange(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    CFormulaEngine engine;
    if (engine.Compile(RangeFormula(nCells)) != 0) {
        state.SkipWithError("Compile failed");
        return;
    }
    for (std::size_t nRow = 1; nRow <= nCells; ++nRow) {
        if (!engine.AssignVariable(CellName(nRow), DoubleVariant(1.0))) {
            state.SkipWithError("AssignVariable failed");
            return;
        }
    }
    VARIANT result;
    VariantInit(&result);
    if (engine.Calculate(&result) != 0 || result.vt != VT_R8 ||
        result.dblVal != static_cast<double>(nCells)) {
        state.SkipWithError("the sum of the cells is wrong");
        return;
    }

    // The cells changed in turn, spread over the range.
    std::vector<CString> changed;
    for (std::size_t i = 0; i < CHANGED_CELL_COUNT; ++i)
        changed.push_back(CellName(1 + i * nCells / CHANGED_CELL_COUNT));

    std::size_t nStep = 0;
    const double dStart = ProcessorSeconds();
    for (auto _ : state) {
        engine.AssignVariable(changed[nStep % CHANGED_CELL_COUNT], DoubleVariant(static_cast<double>(nStep % 7)));
        if (engine.Calculate(&result) != 0) {
            state.SkipWithError("Calculate failed");
            break;
        }
        benchmark::DoNotOptimize(result.dblVal);
        ++nStep;
    }
    const double dSeconds = ProcessorSeconds() - dStart;
    VariantClear(&result);
    const double dCellsDone = static_cast<double>(state.iterations()) * static_cast<double>(nCells);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["ns_per_cell"] = dCellsDone > 0 ? dSeconds * 1e9 / dCellsDone : 0;
}

// The names of cells A1 to An, in order.
std::vector<CString> CellNames(std::size_t nCells)
{
    std::vector<CString> names;
    names.reserve(nCells);
    for (std::size_t nRow = 1; nRow <= nCells; ++nRow)
        names.push_back(CellName(nRow));
    return names;
}

// Compile, every cell's number, the first Calculate; the sum, or NaN when a
// step fails.
double BuildEngine(CFormulaEngine& engine, const CString& strFormula, const std::vector<CString>& names)
{
    if (engine.Compile(strFormula) != 0)
        return std::nan("");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!engine.AssignVariable(names[i], DoubleVariant(RangeCellValue(i + 1))))
            return std::nan("");
    }
    VARIANT result;
    VariantInit(&result);
    if (engine.Calculate(&result) != 0 || result.vt != VT_R8)
        return std::nan("");
    return result.dblVal;
}

void BuildRange(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    const CString strFormula = RangeFormula(nCells);
    const std::vector<CString> names = CellNames(nCells);
    const double dExpected = NativeRangeSum(nCells);
    std::size_t nKeptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pEngine = std::make_unique<CFormulaEngine>();
        const std::size_t nHeapBefore = HeapBytesInUse();
        state.ResumeTiming();
        const double dSum = BuildEngine(*pEngine, strFormula, names);
        state.PauseTiming();
        const std::size_t nHeapAfter = HeapBytesInUse();
        pEngine.reset();
        state.ResumeTiming();
        if (dSum != dExpected) {
            state.SkipWithError(("the engine's sum is " + std::to_string(dSum)).c_str());
            break;
        }
        nKeptBytes = nHeapAfter > nHeapBefore ? nHeapAfter - nHeapBefore : 0;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["bytes_per_cell"] = static_cast<double>(nKeptBytes) / static_cast<double>(nCells);
}

void DestroyRange(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    const CString strFormula = RangeFormula(nCells);
    const std::vector<CString> names = CellNames(nCells);
    for (auto _ : state) {
        state.PauseTiming();
        auto pEngine = std::make_unique<CFormulaEngine>();
        const bool bBuilt = BuildEngine(*pEngine, strFormula, names) == NativeRangeSum(nCells);
        state.ResumeTiming();
        pEngine.reset();
        if (!bBuilt) {
            state.SkipWithError("the build failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
}

// The client's fill loop over a freshly compiled range: GetMissingVariable,
// then AssignVariable of a number to the name it gave, until it answers TRUE.
// Compile and the engine's destruction run with the timers paused.
void FillRange(benchmark::State& state, bool bConditional)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    const CString strFormula = bConditional ? "x = if(a > 0, sum(A1:" + CellName(nCells) + "), 0)"
                                            : RangeFormula(nCells);
    const std::size_t nInputs = bConditional ? nCells + 1 : nCells;
    const VARIANT one = DoubleVariant(1.0);
    double dSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pEngine = std::make_unique<CFormulaEngine>();
        if (pEngine->Compile(strFormula) != 0) {
            state.SkipWithError("Compile failed");
            break;
        }
        state.ResumeTiming();
        const double dStart = ProcessorSeconds();
        std::size_t nGiven = 0;
        for (;;) {
            CValue answer = pEngine->GetMissingVariable();
            if (answer.GetType() != VT_BSTR)
                break;
            if (!pEngine->AssignVariable(BstrToText(answer.GetVariant().bstrVal), one))
                break;
            ++nGiven;
        }
        dSeconds += ProcessorSeconds() - dStart;
        state.PauseTiming();
        const bool bComplete = nGiven == nInputs;
        pEngine.reset();
        state.ResumeTiming();
        if (!bComplete) {
            state.SkipWithError("the loop did not give every cell a value");
            break;
        }
    }
    const double dCellsDone = static_cast<double>(state.iterations()) * static_cast<double>(nCells);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["ns_per_cell"] = dCellsDone > 0 ? dSeconds * 1e9 / dCellsDone : 0;
}

}  // namespace

void RegisterRangeBenchmarks()
{
    benchmark::internal::Benchmark* pCompile = benchmark::RegisterBenchmark("BM_Compile_Range/Formula", CompileRange);
    benchmark::internal::Benchmark* pCalculate =
        benchmark::RegisterBenchmark("BM_Calculate_Range/Formula", CalculateRange);
    std::vector<benchmark::internal::Benchmark*> runs = {pCompile, pCalculate};
#if FORMULA_BENCH_IXION
    runs.push_back(benchmark::RegisterBenchmark("BM_Calculate_Range/Ixion", CalculateRangeIxion));
#endif
    runs.push_back(benchmark::RegisterBenchmark("BM_Build_Range/Formula", BuildRange));
#if FORMULA_BENCH_IXION
    runs.push_back(benchmark::RegisterBenchmark("BM_Build_Range/Ixion", BuildRangeIxion));
#endif
    runs.push_back(benchmark::RegisterBenchmark("BM_Destroy_Range/Formula", DestroyRange));
#if FORMULA_BENCH_IXION
    runs.push_back(benchmark::RegisterBenchmark("BM_Destroy_Range/Ixion", DestroyRangeIxion));
#endif
    for (benchmark::internal::Benchmark* pRun : runs) {
        for (std::int64_t nCells : RANGE_SIZES)
            pRun->Arg(nCells);
        pRun->Unit(benchmark::kMillisecond);
    }
    for (const bool bConditional : {false, true}) {
        benchmark::internal::Benchmark* pFill = benchmark::RegisterBenchmark(
            bConditional ? "BM_Fill_ConditionalRange/Formula" : "BM_Fill_Range/Formula", FillRange, bConditional);
        for (std::int64_t nCells : FILL_SIZES)
            pFill->Arg(nCells);
        pFill->Unit(benchmark::kMillisecond);
    }
}

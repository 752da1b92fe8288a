// libixion's rows of the range workload, built only when the build found
// libixion: a document of one sheet whose column A holds the cells and whose
// B1 holds =SUM(A1:An). Cells are set by address, one call each, as the
// engine's are set by name; bytes_per_cell counts the heap the built document
// keeps, as the engine's rows do.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <ixion/address.hpp>
#include <ixion/document.hpp>

#include "bench/Benchmarks.h"
#include "platform/HeapUsage.h"

namespace {

const ixion::abs_address_t SUM_CELL(0, 0, 1);

ixion::abs_address_t CellAddress(std::size_t nRow)
{
    return ixion::abs_address_t(0, static_cast<ixion::row_t>(nRow - 1), 0);
}

// The formula, then every cell, then the first calculation.
std::unique_ptr<ixion::document> BuildDocument(std::size_t nCells)
{
    auto pDocument = std::make_unique<ixion::document>();
    pDocument->append_sheet("Sheet1");
    pDocument->set_formula_cell(SUM_CELL, "SUM(A1:A" + std::to_string(nCells) + ")");
    for (std::size_t nRow = 1; nRow <= nCells; ++nRow)
        pDocument->set_numeric_cell(CellAddress(nRow), RangeCellValue(nRow));
    pDocument->calculate(0);
    return pDocument;
}

}  // namespace

void BuildRangeIxion(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    const double dExpected = NativeRangeSum(nCells);
    std::size_t nKeptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t nHeapBefore = HeapBytesInUse();
        state.ResumeTiming();
        std::unique_ptr<ixion::document> pDocument = BuildDocument(nCells);
        state.PauseTiming();
        const std::size_t nHeapAfter = HeapBytesInUse();
        const double dSum = pDocument->get_numeric_value(SUM_CELL);
        pDocument.reset();
        state.ResumeTiming();
        if (dSum != dExpected) {
            state.SkipWithError(("libixion's sum is " + std::to_string(dSum)).c_str());
            break;
        }
        nKeptBytes = nHeapAfter > nHeapBefore ? nHeapAfter - nHeapBefore : 0;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["bytes_per_cell"] = static_cast<double>(nKeptBytes) / static_cast<double>(nCells);
}

void CalculateRangeIxion(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<ixion::document> pDocument = BuildDocument(nCells);
    // The first change is checked, so that the timed loop is known to
    // recalculate after a change rather than keep the old sum.
    double dExpected = NativeRangeSum(nCells) - RangeCellValue(1) + 100.0;
    pDocument->set_numeric_cell(CellAddress(1), 100.0);
    pDocument->calculate(0);
    if (pDocument->get_numeric_value(SUM_CELL) != dExpected) {
        state.SkipWithError("libixion does not recalculate after a change");
        return;
    }
    std::size_t nStep = 0;
    const double dStart = ProcessorSeconds();
    for (auto _ : state) {
        pDocument->set_numeric_cell(CellAddress(ChangedRow(nStep, nCells)), static_cast<double>(nStep % 7));
        pDocument->calculate(0);
        benchmark::DoNotOptimize(pDocument->get_numeric_value(SUM_CELL));
        ++nStep;
    }
    const double dSeconds = ProcessorSeconds() - dStart;
    const double dCellsDone = static_cast<double>(state.iterations()) * static_cast<double>(nCells);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
    state.counters["ns_per_cell"] = dCellsDone > 0 ? dSeconds * 1e9 / dCellsDone : 0;
}

void DestroyRangeIxion(benchmark::State& state)
{
    const auto nCells = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ixion::document> pDocument = BuildDocument(nCells);
        state.ResumeTiming();
        pDocument.reset();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nCells));
}

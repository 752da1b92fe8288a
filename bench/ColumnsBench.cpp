// Whole-column evaluation through the public facade: Engine::evaluate_columns
// over 100,000 rows of the Simple and Conditional workloads, and of Simple
// with a zero divisor in every hundredth row, against the client's own loop
// of set and calculate on the same rows. ns_per_row is processor time over
// the rows.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <formula/formula.hpp>

#include "bench/Benchmarks.h"

namespace {

// Shared by Table, the result and status buffers, and the ns_per_row counter.
constexpr std::size_t ROWS = 100000;

struct COLUMNS_WORKLOAD {
    const char* name;
    const char* formula;
    std::vector<std::string> variables;
    std::size_t zero_every = 0;  // every so many rows the last column holds 0 (a failing row); 0: never
};

// FailingRows lists d last because Table zeroes only the last column, which makes the divisor of
// c/d zero in the failing rows.
const COLUMNS_WORKLOAD COLUMNS_WORKLOADS[] = {
    {"Simple", "y = a*b + c/d - sqrt(e)", {"a", "b", "c", "d", "e"}},
    {"Conditional", "y = if(a > b, a - b, b * c)", {"a", "b", "c"}},
    {"FailingRows", "y = a*b + c/d - sqrt(e)", {"a", "b", "c", "e", "d"}, 100},
};

// Seed 1 gives every run and both rows of a workload the same numbers. Values lie in [0.5, 10), so
// division and sqrt stay finite except where zeroed.
std::vector<std::vector<double>> Table(std::size_t count, std::size_t zero_every = 0)
{
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> uniform(0.5, 10.0);
    std::vector<std::vector<double>> columns(count, std::vector<double>(ROWS));
    for (std::vector<double>& column : columns) {
        for (double& value : column)
            value = uniform(random);
    }
    // With zero_every at 100, rows 0, 100, … 99,900 are zeroed, 1,000 in all. Testing zero_every
    // first leaves the table untouched when it is 0, since a step of 0 would never end the loop.
    for (std::size_t row = 0; zero_every != 0 && row < ROWS; row += zero_every)
        columns.back()[row] = 0.0;
    return columns;
}

void SetRowsCounter(benchmark::State& state)
{
    // An iteration-invariant rate of ROWS × 1e-9 per iteration, then inverted, gives time per
    // iteration over 1e-4. For example, 2 ms per iteration gives 20 ns_per_row.
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(ROWS) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void EvaluateColumns(benchmark::State& state, const COLUMNS_WORKLOAD& row)
{
    const std::vector<std::vector<double>> table = Table(row.variables.size(), row.zero_every);
    // Each Column holds a pointer into table, so table must outlive every evaluate_columns call.
    std::vector<formula::Column> columns;
    for (std::size_t i = 0; i < row.variables.size(); ++i)
        columns.push_back({row.variables[i], table[i].data()});
    std::vector<double> results(ROWS);
    std::vector<std::int32_t> statuses(ROWS);
    formula::Engine engine;
    engine.compile(row.formula);
    for (auto _ : state) {
        engine.evaluate_columns(columns.data(), columns.size(), ROWS, results.data(), statuses.data());
        benchmark::DoNotOptimize(results.data());
    }
    SetRowsCounter(state);
}

void SetAndCalculate(benchmark::State& state, const COLUMNS_WORKLOAD& row)
{
    const std::vector<std::vector<double>> table = Table(row.variables.size(), row.zero_every);
    std::vector<double> results(ROWS);
    formula::Engine engine;
    engine.compile(row.formula);
    formula::Error error;
    for (auto _ : state) {
        for (std::size_t r = 0; r < ROWS; ++r) {
            for (std::size_t i = 0; i < row.variables.size(); ++i)
                engine.set(row.variables[i], table[i][r]);
            const formula::Value value = engine.calculate(error);
            // A row whose calculation reports an error gets NaN, so the failing rows still cost a
            // full set and calculate.
            results[r] = error ? std::numeric_limits<double>::quiet_NaN() : value.as_number();
        }
        benchmark::DoNotOptimize(results.data());
    }
    SetRowsCounter(state);
}

}  // namespace

void RegisterColumnsBenchmarks()
{
    for (const COLUMNS_WORKLOAD& row : COLUMNS_WORKLOADS) {
        // Each workload registers two rows whose names differ only after the slash, so a listing
        // shows the facade and the client's loop side by side.
        benchmark::RegisterBenchmark((std::string("BM_EvaluateColumns_") + row.name + "/Formula").c_str(),
                                     EvaluateColumns, row)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_EvaluateColumns_") + row.name + "/SetAndCalculate").c_str(),
                                     SetAndCalculate, row)
            ->Unit(benchmark::kMillisecond);
    }
}

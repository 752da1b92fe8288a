// fparser's rows of the expression workloads, built only when the build found
// fparser. Its expression reads the five values from an array, so a new value
// of a is a store into that array, as muparser's is into its bound double.
#include <array>
#include <cstddef>
#include <string>

#include <fparser.hh>

#include "bench/Benchmarks.h"

namespace {

// Parses the row's expression over a to e; false, with the reason in state,
// when fparser refuses it.
bool ParseRow(FunctionParser& parser, const EXPRESSION_WORKLOAD& row, benchmark::State& state)
{
    const int nAt = parser.Parse(row.szFParser, "a,b,c,d,e");
    if (nAt < 0)
        return true;
    state.SkipWithError((std::string("fparser: ") + parser.ErrorMsg() + " at " + std::to_string(nAt)).c_str());
    return false;
}

// Empty when fparser agrees with the hand-written function for every value
// of a, else the first difference.
std::string CompareWithNative(FunctionParser& parser, const EXPRESSION_WORKLOAD& row)
{
    std::array<double, 5> values = VARIABLE_VALUES;
    for (std::size_t nStep = 0; nStep < A_VALUE_COUNT; ++nStep) {
        values[0] = AValue(nStep);
        const double dActual = parser.Eval(values.data());
        const double dExpected = row.pfnNative(values.data());
        if (parser.EvalError() != 0 || !SameResult(dActual, dExpected))
            return "a = " + std::to_string(values[0]) + ": fparser " + std::to_string(dActual) + ", C++ " +
                   std::to_string(dExpected);
    }
    return std::string();
}

}  // namespace

void CalculateFParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    FunctionParser parser;
    if (!ParseRow(parser, row, state))
        return;
    const std::string strDifference = CompareWithNative(parser, row);
    if (!strDifference.empty()) {
        state.SkipWithError(strDifference.c_str());
        return;
    }
    std::array<double, 5> values = VARIABLE_VALUES;
    std::size_t nStep = 0;
    for (auto _ : state) {
        values[0] = AValue(nStep++);
        benchmark::DoNotOptimize(parser.Eval(values.data()));
    }
}

void CompileFParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    const std::array<double, 5> values = VARIABLE_VALUES;
    FunctionParser parser;
    for (auto _ : state) {
        if (!ParseRow(parser, row, state))
            break;
        benchmark::DoNotOptimize(parser.Eval(values.data()));
    }
}

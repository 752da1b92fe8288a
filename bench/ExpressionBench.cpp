// This engine against muparser and fparser on the same expressions over five
// variables, and a hand-written C++ function as the floor.
//
// Each workload row gives one expression in every language. For each row
// these runs are registered, the engine's first so that a listing reads in
// groups:
//   BM_Calculate_<row>/Formula     AssignVariable of a new a, then Calculate
//   BM_Calculate_<row>/FormulaUnfused  the same with the program's fusion off
//   BM_Calculate_<row>/FormulaHandle  SetVariable of a new a through the
//                                  handle GetVariableHandle gave, then Calculate
//   BM_Calculate_<row>/MuParser    a new value in the bound double, then Eval
//   BM_Calculate_<row>/FParser     a new value in the array of values, then Eval
//   BM_Calculate_<row>/Native      the hand-written function on a new a
//   BM_Compile_<row>/Formula       Compile into an engine that already knows
//                                  the variables, as muparser's are defined,
//                                  and the first Calculate, which checks the
//                                  new tree and compiles its double program
//   BM_Compile_<row>/FormulaCold   ClearFormula, then Compile: the variables
//                                  are created anew each time
//   BM_Compile_<row>/MuParser      SetExpr plus the first Eval, which is where
//                                  muparser parses and builds its byte code
//   BM_Compile_<row>/FParser       Parse plus the first Eval
// Before timing, each row checks its library's results against the
// hand-written function; a row whose results differ is reported as an error
// instead of a time.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <muParser.h>

#include "bench/Benchmarks.h"
#include "builtins/BuiltinIds.h"
#include "engine/FormulaEngine.h"

namespace {

double NativeSimple(const double* v) { return v[0] * v[1] + v[2] / v[3] - std::sqrt(v[4]); }
double NativeMixed(const double* v)
{
    const double a = v[0], b = v[1], c = v[2], d = v[3], e = v[4];
    return ((a + b) * (c - d) / (e + 1) + std::sin(a) * std::cos(b) - a * a + std::fabs(c - d)) * 2.5;
}
double NativeConditional(const double* v) { return v[0] > v[1] ? v[0] - v[1] : v[1] - v[0]; }

constexpr EXPRESSION_WORKLOAD EXPRESSION_WORKLOADS[] = {
    {"Simple", "y = a*b + c/d - sqrt(e)", "a*b + c/d - sqrt(e)", "a*b + c/d - sqrt(e)", NativeSimple},
    {"Mixed", "y = ((a+b)*(c-d)/(e+1) + sin(a)*cos(b) - a^2 + abs(c-d)) * 2.5",
     "((a+b)*(c-d)/(e+1) + sin(a)*cos(b) - a^2 + abs(c-d)) * 2.5",
     "((a+b)*(c-d)/(e+1) + sin(a)*cos(b) - a^2 + abs(c-d)) * 2.5", NativeMixed},
    {"Conditional", "y = if(a > b, a - b, b - a)", "a > b ? a - b : b - a", "if(a > b, a - b, b - a)",
     NativeConditional},
};

// Both engines measure trigonometry in radians.
void PrepareEngine(CFormulaEngine& engine) { engine.SetAngleMode(ANGLE_RADIANS); }

// Compiles the row's formula and assigns the inputs it names (AssignVariable
// refuses the others); false when the formula does not compile.
bool CompileWithInputs(CFormulaEngine& engine, const EXPRESSION_WORKLOAD& row)
{
    PrepareEngine(engine);
    if (engine.Compile(row.szFormula) != 0)
        return false;
    for (std::size_t i = 0; i < VARIABLE_NAMES.size(); ++i)
        engine.AssignVariable(VARIABLE_NAMES[i], DoubleVariant(VARIABLE_VALUES[i]));
    return true;
}

// muparser bound to the five doubles of values, holding the row's expression.
class CMuParserSetup {
public:
    explicit CMuParserSetup(const EXPRESSION_WORKLOAD& row) : m_values(VARIABLE_VALUES)
    {
        for (std::size_t i = 0; i < VARIABLE_NAMES.size(); ++i)
            m_parser.DefineVar(VARIABLE_NAMES[i], &m_values[i]);
        m_parser.SetExpr(row.szMuParser);
    }

    mu::Parser m_parser;
    std::array<double, 5> m_values;
};

// The engine's result for the given a, or NaN when it fails.
double EngineResult(CFormulaEngine& engine, double dA)
{
    VARIANT result;
    VariantInit(&result);
    if (!engine.AssignVariable("a", DoubleVariant(dA)) || engine.Calculate(&result) != 0 ||
        result.vt != VT_R8)
        return std::nan("");
    return result.dblVal;
}

// Empty when the engine and muparser agree with the hand-written function
// for every value of a, else a description of the first difference.
std::string CompareEngines(const EXPRESSION_WORKLOAD& row)
{
    CFormulaEngine engine;
    if (!CompileWithInputs(engine, row))
        return "the engine does not compile the formula";
    try {
        CMuParserSetup mu(row);
        std::array<double, 5> values = VARIABLE_VALUES;
        for (std::size_t nStep = 0; nStep < A_VALUE_COUNT; ++nStep) {
            values[0] = AValue(nStep);
            mu.m_values[0] = AValue(nStep);
            const double dExpected = row.pfnNative(values.data());
            const double dMuParser = mu.m_parser.Eval();
            const double dActual = EngineResult(engine, AValue(nStep));
            if (!SameResult(dActual, dExpected) || !SameResult(dMuParser, dExpected))
                return "a = " + std::to_string(AValue(nStep)) + ": engine " + std::to_string(dActual) +
                       ", muparser " + std::to_string(dMuParser) + ", C++ " + std::to_string(dExpected);
        }
    } catch (const mu::Parser::exception_type& error) {
        return "muparser: " + error.GetMsg();
    }
    return std::string();
}

void CalculateFormula(benchmark::State& state, const EXPRESSION_WORKLOAD& row, EFusion eFusion)
{
    const std::string strDifference = CompareEngines(row);
    if (!strDifference.empty()) {
        state.SkipWithError(strDifference.c_str());
        return;
    }
    CFormulaEngine engine;
    engine.SetFusion(eFusion);
    CompileWithInputs(engine, row);
    const CString strA = "a";
    VARIANT result;
    VariantInit(&result);
    std::size_t nStep = 0;
    for (auto _ : state) {
        engine.AssignVariable(strA, DoubleVariant(AValue(nStep++)));
        if (engine.Calculate(&result) != 0) {
            state.SkipWithError("Calculate failed");
            break;
        }
        benchmark::DoNotOptimize(result.dblVal);
    }
    VariantClear(&result);
}

void CalculateFormulaHandle(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    const std::string strDifference = CompareEngines(row);
    if (!strDifference.empty()) {
        state.SkipWithError(strDifference.c_str());
        return;
    }
    CFormulaEngine engine;
    CompileWithInputs(engine, row);
    const CFormulaEngine::CVariableHandle a = engine.GetVariableHandle("a");
    VARIANT result;
    VariantInit(&result);
    std::array<double, 5> values = VARIABLE_VALUES;
    for (std::size_t nStep = 0; nStep < A_VALUE_COUNT; ++nStep) {
        values[0] = AValue(nStep);
        if (!engine.SetVariable(a, values[0]) || engine.Calculate(&result) != 0 || result.vt != VT_R8 ||
            !SameResult(result.dblVal, row.pfnNative(values.data()))) {
            state.SkipWithError("the value set through the handle gives another result");
            return;
        }
    }
    std::size_t nStep = 0;
    for (auto _ : state) {
        engine.SetVariable(a, AValue(nStep++));
        if (engine.Calculate(&result) != 0) {
            state.SkipWithError("Calculate failed");
            break;
        }
        benchmark::DoNotOptimize(result.dblVal);
    }
    VariantClear(&result);
}

void CalculateMuParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    try {
        CMuParserSetup mu(row);
        mu.m_parser.Eval();
        std::size_t nStep = 0;
        for (auto _ : state) {
            mu.m_values[0] = AValue(nStep++);
            benchmark::DoNotOptimize(mu.m_parser.Eval());
        }
    } catch (const mu::Parser::exception_type& error) {
        state.SkipWithError(error.GetMsg().c_str());
    }
}

void CalculateNative(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    std::array<double, 5> values = VARIABLE_VALUES;
    std::size_t nStep = 0;
    for (auto _ : state) {
        values[0] = AValue(nStep++);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(row.pfnNative(values.data()));
    }
}

void CompileFormula(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    CFormulaEngine engine;
    if (!CompileWithInputs(engine, row)) {
        state.SkipWithError("Compile failed");
        return;
    }
    const CString strFormula = row.szFormula;
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        if (engine.Compile(strFormula) != 0 || engine.Calculate(&result) != 0) {
            state.SkipWithError("Compile or Calculate failed");
            break;
        }
        benchmark::DoNotOptimize(result.dblVal);
    }
    VariantClear(&result);
}

void CompileFormulaCold(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    CFormulaEngine engine;
    PrepareEngine(engine);
    const CString strFormula = row.szFormula;
    for (auto _ : state) {
        engine.ClearFormula();
        if (engine.Compile(strFormula) != 0) {
            state.SkipWithError("Compile failed");
            break;
        }
    }
}

void CompileMuParser(benchmark::State& state, const EXPRESSION_WORKLOAD& row)
{
    try {
        CMuParserSetup mu(row);
        const std::string strExpression = row.szMuParser;
        for (auto _ : state) {
            mu.m_parser.SetExpr(strExpression);
            benchmark::DoNotOptimize(mu.m_parser.Eval());
        }
    } catch (const mu::Parser::exception_type& error) {
        state.SkipWithError(error.GetMsg().c_str());
    }
}

}  // namespace

void RegisterExpressionBenchmarks()
{
    for (const EXPRESSION_WORKLOAD& row : EXPRESSION_WORKLOADS) {
        const std::string strCalculate = std::string("BM_Calculate_") + row.szName;
        const std::string strCompile = std::string("BM_Compile_") + row.szName;
        benchmark::RegisterBenchmark((strCalculate + "/Formula").c_str(), CalculateFormula, row, FUSION_ON);
        benchmark::RegisterBenchmark((strCalculate + "/FormulaUnfused").c_str(), CalculateFormula, row, FUSION_OFF);
        benchmark::RegisterBenchmark((strCalculate + "/FormulaHandle").c_str(), CalculateFormulaHandle, row);
        benchmark::RegisterBenchmark((strCalculate + "/MuParser").c_str(), CalculateMuParser, row);
#if FORMULA_BENCH_FPARSER
        benchmark::RegisterBenchmark((strCalculate + "/FParser").c_str(), CalculateFParser, row);
#endif
        benchmark::RegisterBenchmark((strCalculate + "/Native").c_str(), CalculateNative, row);
        benchmark::RegisterBenchmark((strCompile + "/Formula").c_str(), CompileFormula, row);
        benchmark::RegisterBenchmark((strCompile + "/FormulaCold").c_str(), CompileFormulaCold, row);
        benchmark::RegisterBenchmark((strCompile + "/MuParser").c_str(), CompileMuParser, row);
#if FORMULA_BENCH_FPARSER
        benchmark::RegisterBenchmark((strCompile + "/FParser").c_str(), CompileFParser, row);
#endif
    }
}

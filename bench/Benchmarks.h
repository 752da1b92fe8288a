// The benchmark families of formula_bench. Each family registers its runs
// under names that put this engine's row (".../Formula") beside muparser's
// (".../MuParser") for the same workload.
#pragma once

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

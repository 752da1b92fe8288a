// The per-row work of formula --csv on the Simple workload, through the
// automation object as the tool does it:
//   BM_CsvRows/Dispatch   one CSV row of five numbers: read by the tool's CSV
//                         reader, the fields converted, five AssignVariable
//                         calls by DISPID with names made BSTRs once, one
//                         Calculate, the result written in the shortest form
//                         that reads back as the same double; the
//                         items_per_second counter is the rows per second
// The rows come from a file of generated rows read round and round, so the
// reader's buffering is measured as the tool meets it.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "bench/Benchmarks.h"
#include "bench/DispatchCall.h"
#include "cli/CsvReader.h"
#include "server/EngineObject.h"

namespace {

constexpr int CSV_BENCH_ROWS = 100000;

// A temporary file of generated rows, removed when the run ends.
std::FILE* GeneratedRows()
{
    std::FILE* pFile = std::tmpfile();
    if (pFile == nullptr)
        return nullptr;
    std::fputs("a,b,c,d,e\n", pFile);
    unsigned nState = 1;
    auto next = [&nState](double dLow, double dHigh) {
        nState = nState * 1103515245u + 12345u;
        return dLow + (dHigh - dLow) * static_cast<double>((nState >> 8) % 100000) / 100000.0;
    };
    for (int i = 0; i < CSV_BENCH_ROWS; ++i)
        std::fprintf(pFile, "%.6g,%.6g,%.6g,%.6g,%.6g\n", next(-100, 100), next(-100, 100), next(-100, 100),
                     next(1, 100), next(0, 100));
    return pFile;
}

void CsvRowsDispatch(benchmark::State& state)
{
    std::FILE* pFile = GeneratedRows();
    auto* pObject = new CEngineObject;
    pObject->AddRef();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"y = a*b + c/d - sqrt(e)");
    VARIANT status;
    VariantInit(&status);
    const bool bCompiled =
        SUCCEEDED(InvokeMethod(*pObject, BENCH_DISPID_COMPILE, &text, 1, &status)) && status.lVal == 0;
    VariantClear(&text);
    if (pFile == nullptr || !bCompiled) {
        state.SkipWithError("no rows or no formula");
        pObject->Release();
        return;
    }
    const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e"};
    std::vector<BSTR> bstrNames;
    for (const char16_t* pszName : names)
        bstrNames.push_back(SysAllocString(pszName));
    VARIANT value;
    VariantInit(&value);
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &value;
    std::vector<std::string> fields;
    std::string strOut;
    std::rewind(pFile);
    auto pReader = std::make_unique<CCsvReader>(pFile);
    bool bUnclosed = false;
    pReader->ReadRecord(fields, bUnclosed);
    for (auto _ : state) {
        if (!pReader->ReadRecord(fields, bUnclosed)) {
            std::rewind(pFile);
            pReader = std::make_unique<CCsvReader>(pFile);
            pReader->ReadRecord(fields, bUnclosed);
            pReader->ReadRecord(fields, bUnclosed);
        }
        for (std::size_t i = 0; i < bstrNames.size(); ++i) {
            VARIANT args[2] = {DoubleVariant(0), {}};
            std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), args[0].dblVal);
            VariantInit(&args[1]);
            args[1].vt = VT_BSTR;
            args[1].bstrVal = bstrNames[i];
            InvokeMethod(*pObject, BENCH_DISPID_ASSIGN, args, 2, &status);
        }
        if (FAILED(InvokeMethod(*pObject, BENCH_DISPID_CALCULATE, &reference, 1, &status)) || status.lVal != 0) {
            state.SkipWithError("Calculate failed");
            break;
        }
        char szNumber[64];
        const auto result = std::to_chars(szNumber, szNumber + sizeof szNumber, value.dblVal);
        strOut.append(szNumber, result.ptr).push_back('\n');
        if (strOut.size() > 65536)
            strOut.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    for (BSTR bstrName : bstrNames)
        SysFreeString(bstrName);
    VariantClear(&value);
    pObject->Release();
    std::fclose(pFile);
}

}  // namespace

void RegisterCsvBenchmarks()
{
    benchmark::RegisterBenchmark("BM_CsvRows/Dispatch", CsvRowsDispatch);
}

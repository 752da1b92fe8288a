// The Linux registry file at 1,000, 100,000 and 1,000,000 entries (about
// 0.1, 10 and 100 MB): what one lookup of a class costs, as a client's
// CLSIDFromProgID makes it.
//
// BM_Registry_Lookup/Cold/n changes the file's time stamp before each lookup
// (timers paused), so every lookup reads and parses the whole file: the cost
// of the first lookup in a process, which grows with n. BM_Registry_Lookup/
// Warm/n looks up in a file that stays the same, which costs a stat and a
// search and should not grow with n. No muparser partner: it has no registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t REGISTRY_SIZES[] = {1000, 100000, 1000000};

// A registry of nEntries classes, each with its ProgID, CLSID and server.
fs::path WriteRegistry(std::int64_t nEntries)
{
    const fs::path path = fs::temp_directory_path() / ("formula-bench-registry-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(nEntries));
    std::ofstream out(path, std::ios::binary);
    char szClsid[64];
    for (std::int64_t i = 0; i < nEntries; ++i) {
        std::snprintf(szClsid, sizeof szClsid, "{%08X-0000-0000-0000-000000000000}",
                      static_cast<unsigned>(i));
        out << "HKEY_CLASSES_ROOT\\CLSID\\" << szClsid << "\\InProcServer32\t\t/usr/lib/server" << i << ".so\n"
            << "HKEY_CLASSES_ROOT\\Bench.Class" << i << "\\CLSID\t\t" << szClsid << "\n";
    }
    return path;
}

void Lookup(benchmark::State& state, bool bCold)
{
    const fs::path path = WriteRegistry(state.range(0));
    setenv("FORMULA_REGISTRY", path.c_str(), 1);
    const std::u16string strProgId = u"Bench.Class7";
    CLSID clsid = {};
    CLSIDFromProgID(strProgId.c_str(), &clsid);  // the first lookup reads the file
    for (auto _ : state) {
        if (bCold) {
            state.PauseTiming();
            const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(CLSIDFromProgID(strProgId.c_str(), &clsid));
    }
    fs::remove(path);
}

}  // namespace

void RegisterRegistryBenchmarks()
{
    for (const std::int64_t nSize : REGISTRY_SIZES) {
        benchmark::RegisterBenchmark("BM_Registry_Lookup/Cold", [](benchmark::State& state) { Lookup(state, true); })
            ->Arg(nSize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Registry_Lookup/Warm", [](benchmark::State& state) { Lookup(state, false); })
            ->Arg(nSize)
            ->Unit(benchmark::kMicrosecond);
    }
}

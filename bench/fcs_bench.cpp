// Frame check sequence throughput over random data.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "link/fcs.h"

// Times FCSCalculate over a buffer of random bytes, filled once from a fixed seed outside the
// timed loop, at 4 KiB, 64 KiB and 1 MiB.
static void BM_FcsCalculate(benchmark::State& state)
{
    std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)));
    std::mt19937 random(1);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    for (auto _ : state)
        benchmark::DoNotOptimize(FCSCalculate(data.data(), static_cast<int>(data.size())));
    // Iterations times the buffer length makes the report a throughput: 1000 iterations at 4096
    // bytes count 4096000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FcsCalculate)->Arg(4096)->Arg(65536)->Arg(1 << 20);

BENCHMARK_MAIN();

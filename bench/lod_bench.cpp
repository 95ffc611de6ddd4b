// Load and store of the firmware image of a full 4 MiB flash (1 Mi words,
// about 9.4 MB of text): the operator waits for the load at every Start.
// Prints the best of several runs in MB/s of LOD text and the ratio to the goal.

#include <QTemporaryDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "image/lod_data.h"
#include "tools/sample_data.h"

namespace {

constexpr double GoalMBps = 100.0;
constexpr int Runs = 7;

template <typename Work>
double bestSeconds(Work work)
{
    double best = 1e9;
    for (int i = 0; i < Runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "lod_bench: operation failed\n");
            std::exit(1);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void report(const char* what, double seconds, double bytes)
{
    const double mbps = bytes / seconds / 1e6;
    std::printf("%-6s %8.1f ms  %8.1f MB/s  %5.2fx the %.0f MB/s goal\n", what, seconds * 1e3, mbps,
                mbps / GoalMBps, GoalMBps);
}

} // namespace

int main()
{
    samples::SampleOptions options;
    options.firmwareBytes = options.flashSize;
    options.firmwareGaps = false;
    const std::unique_ptr<LodData> firmware = samples::MakeFirmware(options);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.lod"));
    if (!firmware->store(path)) {
        std::fprintf(stderr, "lod_bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    const double bytes = double(QFileInfo(path).size());
    std::printf("firmware of a %u KiB flash: %u words, %.1f MB of LOD text (best of %d runs)\n",
                options.flashSize / 1024, firmware->dataSize() / 4, bytes / 1e6, Runs);

    report("load", bestSeconds([&] { return LodData().load(path); }), bytes);
    report("store", bestSeconds([&] { return firmware->store(path); }), bytes);
    return 0;
}

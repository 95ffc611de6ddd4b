// PacketParser::feed throughput on the escaped byte stream of a serial line:
// read responses with random data, fed in chunks as a port read delivers them.
// Then hostile streams of false starts in one feed call, as USB and TCP deliver
// large chunks, and one long frame fed a byte per call into a new parser, as a
// slow serial read may deliver it: the cost per byte must not grow with the
// size of the call or of the frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "link/frame.h"
#include "link/memory_access.h"
#include "link/packet_parser.h"

namespace {
std::vector<unsigned char> escapedResponses(std::size_t dataSize, std::size_t total)
{
    std::mt19937 random(2);
    std::vector<unsigned char> stream;
    std::vector<unsigned char> data(dataSize);
    while (stream.size() < total) {
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(random());
        std::vector<unsigned char> frame;
        AppendReadResponse(frame, 0x80, data.data(), data.size());
        const std::vector<unsigned char> wire = escapePacket(frame);
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    return stream;
}

std::vector<unsigned char> repeated(std::vector<unsigned char> pattern, std::size_t size)
{
    std::vector<unsigned char> stream;
    stream.reserve(size + pattern.size());
    while (stream.size() < size)
        stream.insert(stream.end(), pattern.begin(), pattern.end());
    stream.resize(size);
    return stream;
}

// One plain frame of `size` bytes in all, its data bytes 0x11.
std::vector<unsigned char> plainFrame(std::size_t size)
{
    std::vector<unsigned char> frame(size, 0x11);
    frame[0] = FRAME_START_SERIAL;
    frame[1] = static_cast<unsigned char>((size - 4) >> 8);
    frame[2] = static_cast<unsigned char>(size - 4);
    return frame;
}

// Best of a few runs on a new parser each, in nanoseconds per byte, the stream
// fed in calls of `chunk` bytes (0: all in one call).
double feedCostPerByte(const std::vector<unsigned char>& stream, std::size_t chunk = 0)
{
    if (chunk == 0)
        chunk = stream.size();
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        PacketParser parser;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            parser.feed(stream.data() + at, static_cast<int>(std::min(chunk, stream.size() - at)));
        while (parser.hasPacket())
            benchmark::DoNotOptimize(parser.takePacket());
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(stream.size()));
    }
    return best;
}

// From 256 to 1024 KiB a linear parser keeps its cost per byte and a quadratic
// one quadruples it; the bound lies between, above the noise of a busy machine.
// (At 64 KiB the longest false starts are all still incomplete, so that size
// shows the cost of merely buffering them.)
constexpr double maxCostGrowth = 2.0;

bool reportHostileInputs()
{
    const struct {
        const char* name;
        std::vector<unsigned char> pattern;
    } inputs[] = {
        {"AD FF FF (longest false starts)", {0xAD, 0xFF, 0xFF}},
        {"AD 00 00 00 01 (empty false starts)", {0xAD, 0x00, 0x00, 0x00, 0x01}},
    };
    bool withinBound = true;
    std::printf("Hostile input in one feed call, ns per byte:\n");
    for (const auto& input : inputs) {
        double costs[3];
        const std::size_t sizesKiB[3] = {64, 256, 1024};
        for (int i = 0; i < 3; ++i)
            costs[i] = feedCostPerByte(repeated(input.pattern, sizesKiB[i] * 1024));
        const double growth = costs[2] / costs[1];
        withinBound = withinBound && growth <= maxCostGrowth;
        std::printf("  %-38s 64 KiB %6.2f  256 KiB %6.2f  1024 KiB %6.2f  growth 256->1024 KiB %.2f (bound %.1f)\n", input.name,
                    costs[0], costs[1], costs[2], growth, maxCostGrowth);
    }
    double costs[3];
    const std::size_t sizesKiB[3] = {4, 16, 64};
    for (int i = 0; i < 3; ++i)
        costs[i] = feedCostPerByte(plainFrame(std::min<std::size_t>(sizesKiB[i] * 1024, 0xFFFF + 4)), 1);
    const double growth = costs[2] / costs[1];
    withinBound = withinBound && growth <= maxCostGrowth;
    std::printf("One frame a byte per feed call, ns per byte:\n");
    std::printf("  %-38s 4 KiB %6.2f  16 KiB %6.2f  64 KiB %6.2f  growth 16->64 KiB %.2f (bound %.1f)\n",
                "new parser", costs[0], costs[1], costs[2], growth, maxCostGrowth);
    return withinBound;
}
} // namespace

static void BM_PacketParserFeedEscaped(benchmark::State& state)
{
    const std::vector<unsigned char> stream = escapedResponses(static_cast<std::size_t>(state.range(0)), 1 << 20);
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    PacketParser parser;
    parser.setMode(PARSER_MODE_ESCAPED);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            parser.feed(stream.data() + at, static_cast<int>(n));
            while (parser.hasPacket()) {
                benchmark::DoNotOptimize(parser.takePacket());
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// Data bytes per response, bytes per feed call: 4-byte word reads as batches
// deliver them, and 1 KiB block responses in port-sized reads.
BENCHMARK(BM_PacketParserFeedEscaped)->Args({4, 1280})->Args({1024, 4096})->Args({1024, 1})->Args({16384, 1});

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const bool linear = reportHostileInputs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return linear ? 0 : 1;
}

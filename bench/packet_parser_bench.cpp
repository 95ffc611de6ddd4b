// PacketParser::feed throughput on the escaped byte stream of a serial line:
// read responses with random data, fed in chunks as a port read delivers them.

#include <benchmark/benchmark.h>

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
BENCHMARK(BM_PacketParserFeedEscaped)->Args({4, 1280})->Args({1024, 4096})->Args({1024, 1});

BENCHMARK_MAIN();

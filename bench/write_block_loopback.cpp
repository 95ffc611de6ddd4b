// writeBlock over a pseudo-terminal: the library on the slave side, a reader
// on the master side counting what arrives. Prints the bytes on the wire per
// payload byte (framing and escaping) for random data, and what that means
// for the payload rate of a 921600 baud 8N1 line.

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "link/debug_host_device.h"
#include "link/local_connection.h"
#include "link/target_error.h"
#include "tests/support/pty_pair.h"

int main()
{
    constexpr unsigned int payloadSize = 8u << 20;
    constexpr double lineBytesPerSecond = 921600.0 / 10.0; // 8N1: ten bit times per byte

    vtest::PtyPair pty;
    auto device = std::make_shared<DebugHostDevice>();
    if (!pty.valid() || device->open(QString::fromStdString(pty.slavePath())) != TARGET_OK) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    LocalConnection connection(device);

    std::vector<unsigned char> payload(payloadSize);
    std::mt19937 random(3);
    for (unsigned char& b : payload)
        b = static_cast<unsigned char>(random());

    std::size_t wireBytes = 0;
    std::thread reader([&] {
        // Until the line stays quiet after the writer is done.
        for (;;) {
            const vtest::Bytes bytes = pty.readSome(1 << 16, 500);
            if (bytes.empty())
                return;
            wireBytes += bytes.size();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = connection.writeBlock(0x20000000, payload.data(), payloadSize, DEFAULT_TIMEOUT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader.join();
    if (result != TARGET_OK) {
        std::fprintf(stderr, "writeBlock failed: %s\n", TargetStrError(result));
        return 1;
    }
    const double perPayloadByte = double(wireBytes) / payloadSize;
    std::printf("payload bytes:             %u (random)\n", payloadSize);
    std::printf("bytes on the wire:         %zu\n", wireBytes);
    std::printf("wire bytes per payload:    %.4f\n", perPayloadByte);
    std::printf("pseudo-terminal rate:      %.1f MB/s of payload\n", payloadSize / seconds / 1e6);
    std::printf("at 921600 baud 8N1:        %.1f KB/s of payload\n", lineBytesPerSecond / perPayloadByte / 1e3);
    return 0;
}

#pragma once
// The GPS receiver behind the programmer's image commands: it is told the image's
// parameters, collects the image piece by piece, checks it against an FCS list and
// "programs" itself, reporting progress in the first word of the command's RAM
// buffer the way a real receiver's status word moves (with busy markers above
// 0xFFFFFF and repeated values), until it reaches 100.

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/flash/flash_timing.h"
#include "sim/flash/pacer.h"
#include "sim/flash/programmer_layout.h"
#include "sim/target_memory.h"

namespace vsim {

constexpr std::uint32_t GPS_IMAGE_SIZE_MAX = 0x1000000;
constexpr std::uint32_t GPS_PROGRESS_BUSY = 0xFFFFFFFF;

struct GpsImageParameters {
    std::uint32_t uartId = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t clockOut = 0;
    std::uint32_t powerMode = 0;
};

class GpsImageReceiver {
public:
    GpsImageReceiver(TargetMemory& memory, FlashTiming timing);

    static bool handles(std::uint32_t code);
    // Called when the command is taken, before the host can poll: the progress word
    // of an image-program command must not show stale buffer data as progress.
    void prepare(int slot, const FPC_COMMAND_DATA_T& command);
    // Runs one image command taken from `slot`. False when it failed or made no sense.
    bool run(int slot, const FPC_COMMAND_DATA_T& command);

    // Every progress value one program run writes, in order.
    static std::vector<std::uint32_t> progressSequence();

    GpsImageParameters parameters() const;
    std::vector<std::uint8_t> image() const;
    int programmedCount() const; // completed program runs
    void suspendDelays(bool suspended);

private:
    bool initial(int slot, const FPC_COMMAND_DATA_T& command);
    bool data(int slot, const FPC_COMMAND_DATA_T& command);
    bool verify(int slot, const FPC_COMMAND_DATA_T& command);
    bool program(int slot, const FPC_COMMAND_DATA_T& command);

    TargetMemory& memory_;
    const FlashTiming timing_;
    Pacer pacer_;
    mutable std::mutex mutex_;
    bool initialised_ = false;
    GpsImageParameters parameters_;
    std::vector<std::uint8_t> image_;
    int programmed_ = 0;
};

} // namespace vsim

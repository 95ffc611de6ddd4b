#pragma once
// The flash commands of the programmer: erase-and-program with its sub-block mask,
// erase, overwrite, FCS check and the factory block. Each checks its parameters
// before it touches anything; a command that makes no sense fails.

#include <cstdint>

#include "sim/flash/nor_flash.h"
#include "sim/flash/programmer_layout.h"
#include "sim/target_memory.h"

namespace vsim {

class FlashCommands {
public:
    FlashCommands(TargetMemory& memory, NorFlash& flash);

    static bool handles(std::uint32_t code);
    // Runs one command taken from `slot`. False when it failed or made no sense.
    bool run(int slot, const FPC_COMMAND_DATA_T& command);

private:
    bool eraseProgram(int slot, const FPC_COMMAND_DATA_T& command);
    bool erase(const FPC_COMMAND_DATA_T& command);
    bool overwrite(int slot, std::uint32_t offset, std::uint32_t ramAddress, std::uint32_t size);
    bool checkFcs(int slot, const FPC_COMMAND_DATA_T& command);
    bool factRead(int slot, const FPC_COMMAND_DATA_T& command);

    bool sectorAlignedRange(std::uint32_t offset, std::uint32_t size) const;
    bool inFlash(std::uint32_t offset, std::uint32_t size) const;

    TargetMemory& memory_;
    NorFlash& flash_;
};

} // namespace vsim

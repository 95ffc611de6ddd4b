/*
 * Carries out the programmer's flash commands on a NorFlash, moving data between it and the slot's
 * RAM buffer in TargetMemory. run dispatches on the codes that handles accepts. Each handler first
 * checks that the flash range lies in the flash (sector aligned, for erases) and that the RAM
 * range lies in the slot's buffer, and only then erases, programs or reads. The factory-block
 * write reuses overwrite with a fixed size. The FCS check lends the flash to CheckFcsList while
 * counting the bytes read, so that checking time can be charged afterwards.
 */
#include "sim/flash/flash_commands.h"

#include <vector>

#include "sim/flash/fcs_list.h"

namespace vsim {

FlashCommands::FlashCommands(TargetMemory& memory, NorFlash& flash) : memory_(memory), flash_(flash) {}

bool FlashCommands::handles(std::uint32_t code)
{
    switch (code) {
    case FPC_CMD_CHECK_FCS:
    case FPC_CMD_ERASE_PROGRAM:
    case FPC_CMD_ERASE:
    case FPC_CMD_OVERWRITE:
    case FPC_CMD_FACT_READ:
    case FPC_CMD_FACT_WRITE:
        return true;
    default:
        return false;
    }
}

bool FlashCommands::run(int slot, const FPC_COMMAND_DATA_T& command)
{
    switch (command.command) {
    case FPC_CMD_ERASE_PROGRAM:
        return eraseProgram(slot, command);
    case FPC_CMD_ERASE:
        return erase(command);
    case FPC_CMD_OVERWRITE:
        return overwrite(slot, command.flashOffset, command.ramAddress, command.size);
    case FPC_CMD_CHECK_FCS:
        return checkFcs(slot, command);
    case FPC_CMD_FACT_READ:
        return factRead(slot, command);
    case FPC_CMD_FACT_WRITE:
        return overwrite(slot, command.flashOffset, command.ramAddress, FPC_FACTORY_BLOCK_SIZE);
    default:
        return false;
    }
}

bool FlashCommands::inFlash(std::uint32_t offset, std::uint32_t size) const
{
    // Size is compared against flash size - offset once offset is known to be below the size, so
    // the sum never overflows. An offset at or past the end fails even with size zero.
    return offset < flash_.size() && size <= flash_.size() - offset;
}

// Erasing works on whole sectors: a range that does not start and end on sector
// boundaries would wipe bytes outside it, so it is refused instead.
bool FlashCommands::sectorAlignedRange(std::uint32_t offset, std::uint32_t size) const
{
    return inFlash(offset, size) && offset % NorFlash::SECTOR_SIZE == 0 && size % NorFlash::SECTOR_SIZE == 0;
}

bool FlashCommands::eraseProgram(int slot, const FPC_COMMAND_DATA_T& command)
{
    // A mask bit above the low 16 fails the command before anything is erased.
    if (!sectorAlignedRange(command.flashOffset, command.size) || (command.mask & ~0xFFFFu) != 0 ||
        !IsSlotBuffer(slot, command.ramAddress, command.size))
        return false;
    // The whole range is erased even when the mask is zero, so a zero mask only erases.
    if (!flash_.erase(command.flashOffset, command.size))
        return false;
    // The range splits into FPC_SUB_BLOCKS equal parts. Mask bit i selects part i, read from the
    // same position in the RAM buffer. Any remainder of the division is neither read nor
    // programmed.
    const std::uint32_t subBlock = command.size / FPC_SUB_BLOCKS;
    std::vector<unsigned char> data(subBlock);
    for (std::uint32_t i = 0; i < FPC_SUB_BLOCKS; ++i) {
        if ((command.mask & (1u << i)) == 0)
            continue;
        if (!memory_.read(command.ramAddress + i * subBlock, data.data(), subBlock) ||
            !flash_.program(command.flashOffset + i * subBlock, data.data(), subBlock))
            return false;
    }
    return true;
}

bool FlashCommands::erase(const FPC_COMMAND_DATA_T& command)
{
    return sectorAlignedRange(command.flashOffset, command.size) && flash_.erase(command.flashOffset, command.size);
}

// Read-modify-write of every sector the range touches, so bytes around it keep
// their content.
bool FlashCommands::overwrite(int slot, std::uint32_t offset, std::uint32_t ramAddress, std::uint32_t size)
{
    if (!inFlash(offset, size) || !IsSlotBuffer(slot, ramAddress, size))
        return false;
    // A zero size succeeds without touching the flash, after the range checks above.
    if (size == 0)
        return true;
    const std::uint32_t first = offset - offset % NorFlash::SECTOR_SIZE;
    // The range is widened to whole sectors. With a sector size of 0x1000, offset 0x1100 and size
    // 0x200 give first 0x1000 and end 0x2000.
    const std::uint32_t end = (offset + size + NorFlash::SECTOR_SIZE - 1) / NorFlash::SECTOR_SIZE * NorFlash::SECTOR_SIZE;
    std::vector<unsigned char> sectors(end - first);
    // The current sector contents are copied first, so bytes outside the range are programmed back
    // unchanged once the RAM data has replaced the range inside the copy.
    flash_.read(first, sectors.data(), end - first);
    if (!memory_.read(ramAddress, sectors.data() + (offset - first), size))
        return false;
    return flash_.erase(first, end - first) && flash_.program(first, sectors.data(), end - first);
}

bool FlashCommands::checkFcs(int slot, const FPC_COMMAND_DATA_T& command)
{
    // Capping the count keeps count * FPC_FCS_ENTRY_SIZE within the programmer buffer and free of
    // overflow before IsSlotBuffer sees it.
    if (command.size > PROGRAMMER_BUFFER_SIZE / FPC_FCS_ENTRY_SIZE ||
        !IsSlotBuffer(slot, command.ramAddress, command.size * FPC_FCS_ENTRY_SIZE))
        return false;
    std::uint64_t checked = 0;
    // The reader totals every byte CheckFcsList reads from flash. The total is charged once after
    // the check, whatever the result.
    const auto readFlash = [this, &checked](std::uint32_t offset, void* out, std::uint32_t length) {
        flash_.read(offset, out, length);
        checked += length;
    };
    const bool match =
        CheckFcsList(memory_, command.ramAddress, command.size, flash_.size(), readFlash) == FcsListResult::Match;
    flash_.spendChecking(checked);
    return match;
}

bool FlashCommands::factRead(int slot, const FPC_COMMAND_DATA_T& command)
{
    if (!inFlash(command.flashOffset, FPC_FACTORY_BLOCK_SIZE) ||
        !IsSlotBuffer(slot, command.ramAddress, FPC_FACTORY_BLOCK_SIZE))
        return false;
    std::vector<unsigned char> block(FPC_FACTORY_BLOCK_SIZE);
    flash_.read(command.flashOffset, block.data(), FPC_FACTORY_BLOCK_SIZE);
    return memory_.write(command.ramAddress, block.data(), block.size());
}

} // namespace vsim

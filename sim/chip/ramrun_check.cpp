/*
 * Checks the ram-run descriptor and its body in order, the cheap tests first: it reads and decodes
 * the descriptor words from SRAM, matches chip family, link and flash model, then checks that the
 * body lies in SRAM or PSRAM and that its bytes give the FCS the descriptor records. The first
 * failed step returns false with its own reason.
 */
#include "sim/chip/ramrun_check.h"

#include <vector>

#include "link/fcs.h"
#include "link/memory_access.h"
#include "sim/chip/chip_memory.h"

namespace vsim {

namespace {
bool reject(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}
} // namespace

bool IsProgrammerImage(TargetMemory& memory, const RamrunTarget& target, std::string* why)
{
    unsigned char raw[RAMRUN_DESCRIPTOR_WORDS * 4];
    if (!memory.read(RAMRUN_DESCRIPTOR_ADDRESS, raw, sizeof raw))
        return reject(why, "descriptor not readable");
    std::uint32_t words[RAMRUN_DESCRIPTOR_WORDS];
    for (std::uint32_t i = 0; i < RAMRUN_DESCRIPTOR_WORDS; ++i)
        words[i] = LoadLe32(raw + 4 * i);
    RamrunDescriptor d;
    if (!RamrunDescriptor::decode(words, d))
        return reject(why, "no descriptor");
    if (d.family != target.chip)
        return reject(why, "built for another chip family");
    // The link is a bit mask: a descriptor sharing any bit with the target's link passes.
    if (!(d.link & target.link))
        return reject(why, "built for another link");
    if (d.flashModel != target.flashModel)
        return reject(why, "built for another flash model");
    std::uint32_t body = 0;
    // A body address that does not convert to a physical one gets MemoryRegion::None and is
    // rejected below.
    const MemoryRegion region = ToPhysical(d.bodyAddress, body) ? RegionOf(body, d.bodySize) : MemoryRegion::None;
    // A zero size or one that is not a multiple of four is rejected before anything is read.
    if (d.bodySize == 0 || d.bodySize % 4 != 0 || (region != MemoryRegion::Sram && region != MemoryRegion::Psram))
        return reject(why, "body not in RAM");
    std::vector<unsigned char> bytes(d.bodySize);
    if (!memory.read(body, bytes.data(), bytes.size()))
        return reject(why, "body not readable");
    if (FCSCalculate(bytes.data(), int(bytes.size())) != d.bodyFcs)
        return reject(why, "body does not match its frame check sequence");
    return true;
}

} // namespace vsim

/*
 * Turns an image's packets into the byte copy, erase-and-program chunks and FCS check entries that
 * the flash programmer works from, with no target involved. BuildProgramPlan checks every packet
 * first and only then calls PlanPackets. BuildVerifyPlan calls it with no checks on alignment and
 * without cutting chunks. To skip chunks the flash already holds, BuildChunkCheckLists cuts each
 * chunk two ways and tags every check entry with its chunk index. ClearMismatchedChunks and
 * KeepMatchedChecks then narrow a per-chunk flag vector, and ChangedChunks filters the chunks by
 * it. BuildErasePlan cuts an address range the same 64 KiB way, with no data behind it.
 */
#include "image/flash_plan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/chip_info.h"
#include "image/flash_programmer_protocol.h"
#include "image/lod_data.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "link/target_error.h"

namespace {

// Chunks never cross this boundary, so each chunk is at most one block.
constexpr std::uint32_t BLOCK_SIZE = 0x10000;
constexpr std::uint32_t SECTOR_SIZE = 4096;
// Flash offsets are 24 bits wide.
constexpr std::uint64_t FLASH_WINDOW_SIZE = 0x1000000;

// A sub-block is a sixteenth of a chunk, so never more than a sector.
const std::array<unsigned char, SECTOR_SIZE>& ErasedSector()
{
    static const auto sector = [] {
        std::array<unsigned char, SECTOR_SIZE> bytes;
        bytes.fill(0xFF);
        return bytes;
    }();
    return sector;
}

// Each sixteenth is compared with an all-0xFF sector; for a 0x10000 chunk that is 4096 bytes per
// bit, for a 0x1000 chunk 256. A mask of 0 means the chunk is fully erased.
std::uint32_t SubBlockMask(const unsigned char* data, std::uint32_t size)
{
    const std::uint32_t sub = size / FPC_SUB_BLOCKS;
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < FPC_SUB_BLOCKS; ++i) {
        if (std::memcmp(data + i * sub, ErasedSector().data(), sub) != 0)
            mask |= 1u << i;
    }
    return mask;
}

// From offset to the next 64 KiB boundary, at most `remaining`.
std::uint32_t ChunkSize(std::uint32_t offset, std::uint32_t remaining)
{
    // For example, offset 0x1F000 with 0x30000 remaining gives 0x10000 - 0xF000 = 0x1000, which
    // ends the chunk at the block boundary 0x20000.
    return std::min(BLOCK_SIZE - (offset & (BLOCK_SIZE - 1)), remaining);
}

bool SectorAligned(const LodPacket& packet)
{
    // The flash offset, not the raw address, must be aligned, as must the size.
    return packet.size() % SECTOR_SIZE == 0 && ChipInfo::flashOffset(packet.baseAddress) % SECTOR_SIZE == 0;
}

void AppendPacketBytes(std::vector<unsigned char>& bytes, const LodPacket& packet)
{
    if constexpr (std::endian::native == std::endian::little) {
        // The words are stored as the flash holds them already: one copy of megabytes.
        const auto* first = reinterpret_cast<const unsigned char*>(packet.data.constData());
        bytes.insert(bytes.end(), first, first + packet.size());
        return;
    }
    // On other hosts each 32-bit word is written little-endian into the grown tail, four bytes per
    // word.
    const std::size_t at = bytes.size();
    bytes.resize(at + packet.size());
    for (qsizetype i = 0; i < packet.data.size(); ++i)
        StoreLe32(bytes.data() + at + 4 * static_cast<std::size_t>(i), packet.data[i]);
}

// Bytes of every packet, its checks when `withChecks`, its chunks when `cutChunks`.
FlashPlan PlanPackets(const LodData& image, bool withChecks, bool cutChunks)
{
    FlashPlan plan;
    plan.bytes.reserve(image.dataSize());
    for (const LodPacket* packet : image.packets()) {
        // Chunks keep this byte index rather than a pointer, because later appends may reallocate
        // plan.bytes.
        const std::size_t first = plan.bytes.size();
        AppendPacketBytes(plan.bytes, *packet);
        const std::uint32_t offset = ChipInfo::flashOffset(packet->baseAddress);
        if (withChecks)
            AppendFlashChecks(plan.checks, plan.bytes.data() + first, packet->size(), offset);
        // For example, a packet at flash offset 0xF000 of size 0x12000 yields chunks of 0x1000 at
        // 0xF000, 0x10000 at 0x10000 and 0x1000 at 0x20000.
        for (std::uint32_t pos = 0; cutChunks && pos < packet->size();) {
            const std::uint32_t size = ChunkSize(offset + pos, packet->size() - pos);
            const std::size_t at = first + pos;
            plan.chunks.push_back({offset + pos, size, SubBlockMask(plan.bytes.data() + at, size), at});
            pos += size;
        }
    }
    return plan;
}

} // namespace

std::uint64_t ChunkBytes(const std::vector<FlashChunk>& chunks)
{
    std::uint64_t total = 0;
    for (const FlashChunk& chunk : chunks)
        total += chunk.size;
    return total;
}

std::uint64_t FlashPlan::chunkBytes() const
{
    return ChunkBytes(chunks);
}

bool FitsFlashWindow(unsigned int address, std::uint64_t size)
{
    // The sum is taken in 64 bits, so a huge size cannot wrap below the window end.
    return ChipInfo::flashOffset(address) + size <= FLASH_WINDOW_SIZE;
}

void AppendFlashChecks(std::vector<FlashCheck>& checks, const unsigned char* data, std::size_t size,
                       std::uint32_t firstOffset)
{
    // For example, 0x12000 bytes give pieces of 0x8000, 0x8000 and 0x2000 at firstOffset, +0x8000
    // and +0x10000.
    for (std::size_t pos = 0; pos < size; pos += FPC_FCS_PIECE_MAX) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size - pos, FPC_FCS_PIECE_MAX));
        const unsigned int fcs = FCSCalculate(const_cast<unsigned char*>(data + pos), static_cast<int>(length));
        checks.push_back({firstOffset + static_cast<std::uint32_t>(pos), length, fcs});
    }
}

int BuildProgramPlan(const LodData& image, FlashPlan& plan, PlanChecks checks)
{
    // The programmer erases whole sectors before it programs, so a partial
    // sector would wipe bytes outside the packet.
    for (const LodPacket* packet : image.packets()) {
        if (!SectorAligned(*packet))
            return TARGET_ERR_NOT_ALIGNED;
        if (!FitsFlashWindow(packet->baseAddress, packet->size()))
            return TARGET_ERR_PARAM;
    }
    plan = PlanPackets(image, checks == PlanChecks::With, true);
    return 0;
}

FlashPlan BuildVerifyPlan(const LodData& image)
{
    return PlanPackets(image, true, false);
}

namespace {

constexpr std::uint32_t FIRST_CUT = FPC_FCS_PIECE_MAX;        // 32 KiB
constexpr std::uint32_t SECOND_CUT_PHASE = FPC_FCS_PIECE_MAX / 2; // 16 KiB past each first cut

// Cut points strictly inside [offset, offset + size) at `phase` modulo 32 KiB.
std::vector<std::uint32_t> CutsInside(std::uint32_t offset, std::uint32_t size, std::uint32_t phase)
{
    std::vector<std::uint32_t> cuts;
    const std::uint32_t end = offset + size;
    // For example, offset 0x1F000 and size 0x10000 start at 0x18000; phase 0 yields 0x20000 and
    // 0x28000, and phase 0x4000 yields 0x24000 and 0x2C000. A point equal to the offset would make
    // an empty piece, so it is dropped.
    std::uint32_t at = offset - offset % FIRST_CUT + phase;
    for (; at < end; at += FIRST_CUT)
        if (at > offset)
            cuts.push_back(at);
    return cuts;
}

void AppendPieces(std::vector<FlashCheck>& checks, std::vector<std::size_t>& chunkOf, const FlashPlan& plan,
                  std::size_t index, std::vector<std::uint32_t> cuts)
{
    const FlashChunk& chunk = plan.chunks[index];
    // The chunk end closes the last piece. Cuts lie at most 32 KiB apart and strictly inside the
    // chunk, so each piece yields exactly one check entry, and chunkOf stays index-aligned with
    // checks.
    cuts.push_back(chunk.offset + chunk.size);
    std::uint32_t from = chunk.offset;
    for (const std::uint32_t to : cuts) {
        AppendFlashChecks(checks, plan.chunkData(chunk) + (from - chunk.offset), to - from, from);
        chunkOf.push_back(index);
        from = to;
    }
}

} // namespace

ChunkCheckLists BuildChunkCheckLists(const FlashPlan& plan)
{
    ChunkCheckLists lists;
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
        const FlashChunk& chunk = plan.chunks[i];
        const std::vector<std::uint32_t> first = CutsInside(chunk.offset, chunk.size, 0);
        std::vector<std::uint32_t> second = CutsInside(chunk.offset, chunk.size, SECOND_CUT_PHASE);
        // A small chunk that no in-between point cuts: the second list takes
        // it whole when the first cut it, else halved.
        if (second.empty() && first.empty())
            second.push_back(chunk.offset + chunk.size / 2);
        AppendPieces(lists.first, lists.firstChunk, plan, i, first);
        AppendPieces(lists.second, lists.secondChunk, plan, i, second);
    }
    return lists;
}

void ClearMismatchedChunks(const std::vector<FlashCheck>& checks, const std::vector<std::size_t>& chunkOf,
                           const std::vector<std::uint32_t>& computed, std::vector<bool>& matches)
{
    // Entries beyond the end of computed clear nothing.
    for (std::size_t i = 0; i < checks.size() && i < computed.size(); ++i)
        if (computed[i] != checks[i].fcs)
            matches[chunkOf[i]] = false;
}

void KeepMatchedChecks(const std::vector<bool>& matches, std::vector<FlashCheck>& checks,
                       std::vector<std::size_t>& chunkOf)
{
    // Compacts in place, in order, moving each kept entry's chunk index with it so the two vectors
    // stay aligned.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (!matches[chunkOf[i]])
            continue;
        checks[kept] = checks[i];
        chunkOf[kept] = chunkOf[i];
        ++kept;
    }
    checks.resize(kept);
    chunkOf.resize(kept);
}

std::vector<FlashChunk> ChangedChunks(const std::vector<FlashChunk>& chunks, const std::vector<bool>& unchanged)
{
    std::vector<FlashChunk> kept;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (i >= unchanged.size() || !unchanged[i])
            kept.push_back(chunks[i]);
    return kept;
}

int BuildErasePlan(unsigned int address, unsigned int size, std::vector<FlashChunk>& chunks)
{
    // The alignment check is on the raw address. Each chunk stores the flash offset, with mask and
    // data index 0 because an erase carries no data.
    if (address % SECTOR_SIZE != 0 || size % SECTOR_SIZE != 0 || !FitsFlashWindow(address, size))
        return TARGET_ERR_PARAM;
    chunks.clear();
    for (std::uint32_t pos = 0; pos < size;) {
        const std::uint32_t offset = ChipInfo::flashOffset(address + pos);
        // For example, address 0x1F000 and size 0x2000 give two chunks of 0x1000 each, split at
        // 0x20000.
        const std::uint32_t n = ChunkSize(address + pos, size - pos);
        chunks.push_back({offset, n, 0, 0});
        pos += n;
    }
    return 0;
}

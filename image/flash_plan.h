#pragma once
// What the flash programmer is to do with an image, worked out before anything
// travels: the erase-and-program chunks with the sub-blocks each must program,
// and the list of on-target FCS checks that verifies them. Pure: no link, no
// target; FlashProgram walks the plan over the wire.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vossel_export.h"

class LodData;

// One erase-and-program command: a range that never crosses a 64 KiB block.
struct FlashChunk {
    std::uint32_t offset = 0; // flash offset of the first byte
    std::uint32_t size = 0;   // bytes, a multiple of the 4 KiB sector
    std::uint32_t mask = 0;   // bit i: the i-th sixteenth holds data (not all 0xFF)
    std::size_t data = 0;     // index of the chunk's first byte in FlashPlan::bytes

    bool operator==(const FlashChunk&) const = default;
};

// One entry of an FCS check list: the programmer computes the FCS of the
// range on the target and compares it with the expected one.
struct FlashCheck {
    std::uint32_t offset = 0; // flash offset (byte offset in the image for the GPS image)
    std::uint32_t length = 0; // at most 32 KiB
    std::uint32_t fcs = 0;    // expected

    bool operator==(const FlashCheck&) const = default;
};

struct VOSSEL_EXPORT FlashPlan {
    std::vector<unsigned char> bytes; // the byte image of every packet, in packet order
    std::vector<FlashChunk> chunks;   // in the order they are posted
    std::vector<FlashCheck> checks;   // in the order they are listed

    const unsigned char* chunkData(const FlashChunk& chunk) const { return bytes.data() + chunk.data; }
    // Bytes the chunks cover: what programming posts, for its progress.
    std::uint64_t chunkBytes() const;
};

// The plan to program and verify `image` (merged for flash). Every packet must
// start and end on a 4 KiB sector (TARGET_ERR_NOT_ALIGNED) and lie inside the
// 24-bit flash window (TARGET_ERR_PARAM); the whole image is checked before a
// plan is made, so a bad image leaves the flash untouched. 0 on success.
// Without checks the check list stays empty: computing it reads the whole
// image once more, which a program that is verified apart does not need.
enum class PlanChecks { With, Without };
[[nodiscard]] VOSSEL_EXPORT int BuildProgramPlan(const LodData& image, FlashPlan& plan,
                                                 PlanChecks checks = PlanChecks::With);

// The check list alone, for verifying an image that need not be aligned;
// the plan's chunks stay empty.
VOSSEL_EXPORT FlashPlan BuildVerifyPlan(const LodData& image);

// Appends one check per piece of at most 32 KiB of `data`, the first at `firstOffset`.
VOSSEL_EXPORT void AppendFlashChecks(std::vector<FlashCheck>& checks, const unsigned char* data, std::size_t size,
                                     std::uint32_t firstOffset);

// The check that finds chunks the flash already holds, in two lists: every
// chunk cut at 32 KiB boundaries, and every chunk cut at the 16 KiB points in
// between (a chunk that no such point cuts is cut at its middle instead). The
// FCS is linear, so a difference that crosses a cut must match two independent
// sequences; a chunk is taken as unchanged only when both lists match on it.
struct VOSSEL_EXPORT ChunkCheckLists {
    std::vector<FlashCheck> first;           // 32 KiB boundaries
    std::vector<FlashCheck> second;          // the cuts in between
    std::vector<std::size_t> firstChunk;     // index in FlashPlan::chunks of each entry of `first`
    std::vector<std::size_t> secondChunk;    // and of `second`
};

VOSSEL_EXPORT ChunkCheckLists BuildChunkCheckLists(const FlashPlan& plan);

// Clears `matches[chunk]` for the chunk of every entry whose `computed` FCS
// differs from the entry's expected one. `computed` holds one value per entry.
VOSSEL_EXPORT void ClearMismatchedChunks(const std::vector<FlashCheck>& checks, const std::vector<std::size_t>& chunkOf,
                                         const std::vector<std::uint32_t>& computed, std::vector<bool>& matches);

// The entries of `checks` whose chunk is still marked in `matches`, with their chunks.
VOSSEL_EXPORT void KeepMatchedChecks(const std::vector<bool>& matches, std::vector<FlashCheck>& checks,
                                     std::vector<std::size_t>& chunkOf);

// The chunks not marked unchanged, in their order (the verify still covers everything).
VOSSEL_EXPORT std::vector<FlashChunk> ChangedChunks(const std::vector<FlashChunk>& chunks,
                                                   const std::vector<bool>& unchanged);

// Bytes the chunks cover.
VOSSEL_EXPORT std::uint64_t ChunkBytes(const std::vector<FlashChunk>& chunks);

// Ranges of one erase command each, cut at 64 KiB blocks (masks 0, no data).
// The range must cover whole sectors inside the flash window, else TARGET_ERR_PARAM.
[[nodiscard]] VOSSEL_EXPORT int BuildErasePlan(unsigned int address, unsigned int size,
                                               std::vector<FlashChunk>& chunks);

// False when the range would run past the end of the 24-bit flash window: its
// offsets would wrap to offset 0, the boot sector.
VOSSEL_EXPORT bool FitsFlashWindow(unsigned int address, std::uint64_t size);

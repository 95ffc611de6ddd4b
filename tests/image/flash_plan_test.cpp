// The flash plan of an image: which erase-and-program chunks go out with
// which sub-blocks, and which FCS checks verify them, with no target at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/flash_plan.h"
#include "image/lod_data.h"
#include "link/fcs.h"
#include "link/target_error.h"

namespace {

// Packets sit at FLASH plus a flash offset, and FlashContent takes the low 24 bits of an address
// as that offset. In the cases below, 0xFFF000 + 0x1000 is the last packet that fits and 0xFF0000
// + 0x20000 runs past.
constexpr unsigned int FLASH = 0x88000000;
constexpr unsigned int MiB = 0x100000;

// A packet of `size` bytes at `address`: 0xFF everywhere but the `data` ranges
// (start, length) in bytes from the packet's start, which hold a pattern free of 0xFF.
struct PacketShape {
    unsigned int address;
    unsigned int size;
    // Each range must lie inside [0, size), and size must be a multiple of 4 because MakeImage
    // packs whole words.
    std::vector<std::pair<unsigned int, unsigned int>> data;
};

// Every byte of the packet is data, so no part of it reads as erased.
PacketShape Full(unsigned int address, unsigned int size)
{
    return {address, size, {{0, size}}};
}

struct PlanCase {
    const char* name;
    std::vector<PacketShape> packets;
    // Expected return of BuildProgramPlan: 0 or a TARGET_ERR_ code. On an error code, chunks and
    // checks are expected to be empty.
    int result;
    std::vector<FlashChunk> chunks; // offset, size, mask (the data index is checked by content)
    // These are the expected FCS ranges in plan order. Their fcs values are not listed but
    // recomputed from the expected flash content.
    std::vector<std::pair<unsigned int, unsigned int>> checks; // offset, length
};

std::vector<unsigned char> PacketBytes(const PacketShape& shape)
{
    // Starting from 0xFF makes every byte outside the data ranges read as erased flash.
    std::vector<unsigned char> bytes(shape.size, 0xFF);
    // Taking the value modulo 0xFF keeps it in 0..0xFE, so a data byte never equals the erased
    // value. The address/4096 term makes packets at different addresses hold different bytes.
    for (const auto& [start, length] : shape.data)
        for (unsigned int i = start; i < start + length; ++i)
            bytes[i] = static_cast<unsigned char>((i * 7 + shape.address / 4096) % 0xFF);
    return bytes;
}

std::unique_ptr<LodData> MakeImage(const std::vector<PacketShape>& shapes)
{
    auto image = std::make_unique<LodData>();
    for (const PacketShape& shape : shapes) {
        const std::vector<unsigned char> bytes = PacketBytes(shape);
        auto* packet = new LodPacket(shape.address);
        // Four bytes make one word, least significant first, so bytes.size() must be a multiple of
        // 4 or bytes[i + 3] reads past the end. The top byte is widened to unsigned before the
        // 24-bit shift, since a promoted int would overflow for bytes of 0x80 and above.
        for (std::size_t i = 0; i < bytes.size(); i += 4)
            packet->data.append(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | unsigned(bytes[i + 3]) << 24);
        image->addPacket(packet);
    }
    return image;
}

// What the flash is to hold afterwards, indexed by flash offset.
std::vector<unsigned char> FlashContent(const std::vector<PacketShape>& shapes)
{
    std::vector<unsigned char> content;
    for (const PacketShape& shape : shapes) {
        const std::vector<unsigned char> bytes = PacketBytes(shape);
        // The low 24 bits of the address are the flash offset, so FLASH + 0x3FA000 lands at
        // 0x3FA000.
        const unsigned int offset = shape.address & 0xFFFFFF;
        // Growing with 0xFF fills gaps between packets with erased bytes. std::max keeps a lower
        // packet from cutting off an earlier, higher one. Where packets overlap, the later one's
        // bytes win.
        content.resize(std::max<std::size_t>(content.size(), offset + shape.size), 0xFF);
        std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
    }
    return content;
}

std::vector<unsigned char> Range(const std::vector<unsigned char>& content, unsigned int offset, unsigned int length)
{
    // There is no bounds check, so the caller must keep offset + length within content.
    return {content.begin() + offset, content.begin() + offset + length};
}

// `count` whole 64 KiB blocks from `offset` on, each with `mask`.
std::vector<FlashChunk> Blocks(unsigned int offset, unsigned int count, unsigned int mask)
{
    std::vector<FlashChunk> chunks;
    for (unsigned int i = 0; i < count; ++i)
        chunks.push_back({offset + i * 0x10000, 0x10000, mask});
    return chunks;
}

// Checks of 32 KiB each over [offset, offset + size).
std::vector<std::pair<unsigned int, unsigned int>> Pieces(unsigned int offset, unsigned int size)
{
    std::vector<std::pair<unsigned int, unsigned int>> pieces;
    // The last piece is shorter when size is not a multiple of 0x8000. For example,
    // Pieces(0x30000, 0x11000) gives 0x30000 and 0x38000 of 0x8000 each, then 0x40000 of 0x1000.
    for (unsigned int pos = 0; pos < size; pos += 0x8000)
        pieces.push_back({offset + pos, std::min(0x8000u, size - pos)});
    return pieces;
}

template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b)
{
    // a is taken by value, so Join returns a new list and leaves the caller's first vector as it
    // was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The download build writes the whole flash: the firmware, 0xFF everywhere else.
const PacketShape wholeFlash{FLASH, 4 * MiB, {{0, 0x23000}, {0x3FA000, 0x100}}};

class FlashPlanTest : public ::testing::TestWithParam<PlanCase> {};

} // namespace

TEST_P(FlashPlanTest, CutsChunksAtBlocksAndChecksInPiecesOfTheImage)
{
    const PlanCase& c = GetParam();
    const auto image = MakeImage(c.packets);
    FlashPlan plan;

    // BuildProgramPlan fills plan in place and returns 0 or an error code.
    const int result = BuildProgramPlan(*image, plan);

    // In the refused cases an earlier valid packet still leaves the lists empty, so an error
    // yields no partial plan.
    ASSERT_EQ(result, c.result);
    std::vector<FlashChunk> chunks;
    for (FlashChunk chunk : plan.chunks) {
        // The data index into the plan's byte store is zeroed so that only offset, size and mask
        // are compared here. What that index points at is checked by content further down.
        chunk.data = 0;
        chunks.push_back(chunk);
    }
    EXPECT_EQ(chunks, c.chunks);
    std::vector<std::pair<unsigned int, unsigned int>> checks;
    for (const FlashCheck& check : plan.checks)
        checks.push_back({check.offset, check.length});
    EXPECT_EQ(checks, c.checks);
    // A refused image has already been checked to yield empty lists, so there is no content to
    // compare.
    if (result != 0)
        return;
    const auto content = FlashContent(c.packets);
    for (const FlashChunk& chunk : plan.chunks) {
        // chunkData gives the chunk's first byte. The size bytes from there must equal the
        // expected flash content at the chunk's offset.
        const std::vector<unsigned char> data(plan.chunkData(chunk), plan.chunkData(chunk) + chunk.size);
        EXPECT_EQ(data, Range(content, chunk.offset, chunk.size)) << "chunk at 0x" << std::hex << chunk.offset;
    }
    for (const FlashCheck& check : plan.checks) {
        auto piece = Range(content, check.offset, check.length);
        // Each check's FCS is recomputed over the expected content, 0xFF filler included, so
        // checks spanning erased sub-blocks cover those bytes too.
        EXPECT_EQ(check.fcs, FCSCalculate(piece.data(), static_cast<int>(piece.size())))
            << "check at 0x" << std::hex << check.offset;
    }
    // The chunks together carry exactly as many bytes as the image holds, erased sub-blocks
    // included.
    EXPECT_EQ(plan.chunkBytes(), image->dataSize());
}

// With 64 KiB chunks, each mask bit stands for one 4 KiB sub-block, low bit first. Data at 0x1000
// and 0x3000 of the block at 0x10000 sets bits 1 and 3, giving 0x000A. Data from 0x20000 to
// 0x23000 gives 0x0007, and the range at 0x3FA000 gives 0x0400 in the block at 0x3F0000. That
// download case has 2 + 1 + 60 + 1 = 64 blocks, 4 MiB, and 128 checks. Chunks follow packet order,
// not address order.
INSTANTIATE_TEST_SUITE_P(
    Images, FlashPlanTest,
    ::testing::Values(
        PlanCase{"OnePacketOfOneBlock", {Full(FLASH + 0x10000, 0x10000)}, 0, {{0x10000, 0x10000, 0xFFFF}},
                 Pieces(0x10000, 0x10000)},
        PlanCase{"APacketStartingInsideABlockIsCutAtEveryBoundary",
                 {Full(FLASH + 0x8000, 0x20000)},
                 0,
                 {{0x8000, 0x8000, 0xFFFF}, {0x10000, 0x10000, 0xFFFF}, {0x20000, 0x8000, 0xFFFF}},
                 Pieces(0x8000, 0x20000)},
        PlanCase{"PacketsKeepTheirOrderAndTheirOwnPieces",
                 {Full(FLASH + 0x30000, 0x11000), Full(FLASH, 0x1000)},
                 0,
                 {{0x30000, 0x10000, 0xFFFF}, {0x40000, 0x1000, 0xFFFF}, {0x0, 0x1000, 0xFFFF}},
                 Join(Pieces(0x30000, 0x11000), Pieces(0x0, 0x1000))},
        PlanCase{"ErasedSubBlocksAreLeftOutOfTheMask",
                 {{FLASH + 0x10000, 0x10000, {{0x1000, 0x1000}, {0x3000, 0x1000}}}},
                 0,
                 {{0x10000, 0x10000, 0x000A}},
                 Pieces(0x10000, 0x10000)},
        PlanCase{"OneByteOfDataMarksItsWholeSubBlock",
                 {{FLASH + 0x5000, 0x1000, {{0xFFF, 1}}}},
                 0,
                 {{0x5000, 0x1000, 0x8000}},
                 Pieces(0x5000, 0x1000)},
        PlanCase{"AnErasedChunkIsStillPostedToEraseIt",
                 {{FLASH + 0x20000, 0x10000, {}}},
                 0,
                 {{0x20000, 0x10000, 0x0000}},
                 Pieces(0x20000, 0x10000)},
        PlanCase{"TheWholeFlashOfTheDownloadBuildProgramsOnlyWhereDataLies",
                 {wholeFlash},
                 0,
                 Join(Join(Blocks(0, 2, 0xFFFF), Blocks(0x20000, 1, 0x0007)),
                      Join(Blocks(0x30000, 60, 0), Blocks(0x3F0000, 1, 0x0400))),
                 Pieces(0, 4 * MiB)},
        PlanCase{"APacketEndingAtTheTopOfTheFlashWindowFits",
                 {Full(FLASH + 0xFFF000, 0x1000)},
                 0,
                 {{0xFFF000, 0x1000, 0xFFFF}},
                 Pieces(0xFFF000, 0x1000)},
        PlanCase{"APacketAtTheBottomOfTheFlashWindowFits",
                 {Full(FLASH, 0x2000)},
                 0,
                 {{0x0, 0x2000, 0xFFFF}},
                 Pieces(0x0, 0x2000)},
        PlanCase{"APacketRunningPastTheFlashWindowIsRefused",
                 {Full(FLASH + 0x10000, 0x1000), Full(FLASH + 0xFF0000, 0x20000)},
                 TARGET_ERR_PARAM,
                 {},
                 {}},
        PlanCase{"APacketThatIsNotWholeSectorsIsRefused",
                 {Full(FLASH, 0x1000), Full(FLASH + 0x10000, 0x1800)},
                 TARGET_ERR_NOT_ALIGNED,
                 {},
                 {}},
        PlanCase{"APacketStartingInsideASectorIsRefused",
                 {Full(FLASH + 0x10400, 0x1000)},
                 TARGET_ERR_NOT_ALIGNED,
                 {},
                 {}},
        PlanCase{"AnEmptyImageHasAnEmptyPlan", {}, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// This packet starts 0x400 into a sector, which BuildProgramPlan refuses, yet the verify plan
// still checks it in 32 KiB pieces from its own start. The 0x9800 bytes give 0x8000 at 0x10400 and
// 0x1800 at 0x18400.
TEST(FlashVerifyPlan, ChecksAnImageThatCouldNotBeProgrammedWithoutChunks)
{
    const auto image = MakeImage({Full(FLASH + 0x10400, 0x9800)});

    const FlashPlan plan = BuildVerifyPlan(*image);

    EXPECT_TRUE(plan.chunks.empty());
    ASSERT_EQ(plan.checks.size(), 2u);
    EXPECT_EQ(plan.checks[0].offset, 0x10400u);
    EXPECT_EQ(plan.checks[0].length, 0x8000u);
    EXPECT_EQ(plan.checks[1].offset, 0x18400u);
    EXPECT_EQ(plan.checks[1].length, 0x1800u);
}

namespace {

struct EraseCase {
    const char* name;
    unsigned int address;
    unsigned int size;
    int result;
    // In every case below, the mask field of the expected ranges is 0.
    std::vector<FlashChunk> ranges;
};

class FlashErasePlanTest : public ::testing::TestWithParam<EraseCase> {};

} // namespace

TEST_P(FlashErasePlanTest, CutsRangesAtBlockBoundaries)
{
    const EraseCase& c = GetParam();
    std::vector<FlashChunk> ranges;

    ASSERT_EQ(BuildErasePlan(c.address, c.size, ranges), c.result);

    EXPECT_EQ(ranges, c.ranges);
}

// The range 0x1000 + 0x21000 ends at 0x22000, so cuts at 0x10000 and 0x20000 give pieces of
// 0xF000, 0x10000 and 0x2000. Unlike BuildProgramPlan, a misaligned start or size here returns
// TARGET_ERR_PARAM. A zero size succeeds with no ranges.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashErasePlanTest,
    ::testing::Values(
        EraseCase{"ARangeAcrossTwoBoundaries",
                  FLASH + 0x1000,
                  0x21000,
                  0,
                  {{0x1000, 0xF000, 0}, {0x10000, 0x10000, 0}, {0x20000, 0x2000, 0}}},
        EraseCase{"ARangeInsideOneBlock", FLASH + 0x3BA000, 0x3000, 0, {{0x3BA000, 0x3000, 0}}},
        EraseCase{"NothingToErase", FLASH + 0x10000, 0, 0, {}},
        EraseCase{"AnAddressInsideASectorIsRefused", FLASH + 0x10200, 0x1000, TARGET_ERR_PARAM, {}},
        EraseCase{"ASizeOfPartSectorsIsRefused", FLASH + 0x10000, 0x1800, TARGET_ERR_PARAM, {}},
        EraseCase{"ARangePastTheFlashWindowIsRefused", FLASH + 0xFFF000, 0x2000, TARGET_ERR_PARAM, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two check lists that find unchanged chunks: each cuts every chunk into
// ranges of its own, and no range of one list has the same ends as the other's.
struct ChunkListCase {
    const char* name;
    unsigned int offset; // flash offset of a fully used packet
    unsigned int size;
    std::vector<std::pair<unsigned int, unsigned int>> first;  // offset, length
    std::vector<std::pair<unsigned int, unsigned int>> second; // offset, length
};

class FlashChunkCheckListsTest : public ::testing::TestWithParam<ChunkListCase> {};

// Drops the fcs so that ranges compare by position alone.
std::vector<std::pair<unsigned int, unsigned int>> Ranges(const std::vector<FlashCheck>& checks)
{
    std::vector<std::pair<unsigned int, unsigned int>> ranges;
    for (const FlashCheck& check : checks)
        ranges.emplace_back(check.offset, check.length);
    return ranges;
}

TEST_P(FlashChunkCheckListsTest, CutsEveryChunkTwiceAtDifferentPoints)
{
    const ChunkListCase& c = GetParam();
    const auto image = MakeImage({Full(FLASH + c.offset, c.size)});
    FlashPlan plan;
    ASSERT_EQ(BuildProgramPlan(*image, plan), 0);

    const ChunkCheckLists lists = BuildChunkCheckLists(plan);

    EXPECT_EQ(Ranges(lists.first), c.first);
    EXPECT_EQ(Ranges(lists.second), c.second);
    for (const auto* list : {&lists.first, &lists.second})
        for (const FlashCheck& check : *list)
            EXPECT_EQ(check.fcs, FCSCalculate(plan.bytes.data() + (check.offset - c.offset), int(check.length)));
    // firstChunk and secondChunk give, for each check, the index in plan.chunks it belongs to.
    ASSERT_EQ(lists.firstChunk.size(), lists.first.size());
    ASSERT_EQ(lists.secondChunk.size(), lists.second.size());
    // Every second-list range must lie inside the chunk it is assigned to.
    for (std::size_t i = 0; i < lists.second.size(); ++i) {
        const FlashChunk& chunk = plan.chunks[lists.secondChunk[i]];
        EXPECT_GE(lists.second[i].offset, chunk.offset);
        EXPECT_LE(lists.second[i].offset + lists.second[i].length, chunk.offset + chunk.size);
    }
}

// For a whole block, the first list ends ranges at 0x18000 and the second at 0x14000 and 0x1C000,
// so no ends coincide. The 0x10000-byte packet at 0x8000 forms chunks at 0x8000 and 0x10000. Each
// list cuts those chunks separately, never across them.
INSTANTIATE_TEST_SUITE_P(
    Chunks, FlashChunkCheckListsTest,
    ::testing::Values(
        ChunkListCase{"AWholeBlockInHalvesAndInQuarterHalfQuarter", 0x10000, 0x10000,
                      {{0x10000, 0x8000}, {0x18000, 0x8000}},
                      {{0x10000, 0x4000}, {0x14000, 0x8000}, {0x1C000, 0x4000}}},
        ChunkListCase{"ASectorWholeAndHalved", 0x3000, 0x1000, {{0x3000, 0x1000}}, {{0x3000, 0x800}, {0x3800, 0x800}}},
        ChunkListCase{"ASmallChunkAcrossA32KiBPointHalvedAndWhole", 0x7000, 0x2000,
                      {{0x7000, 0x1000}, {0x8000, 0x1000}}, {{0x7000, 0x2000}}},
        ChunkListCase{"TwoChunksEachCutOnItsOwn", 0x8000, 0x10000,
                      {{0x8000, 0x8000}, {0x10000, 0x8000}},
                      {{0x8000, 0x4000}, {0xC000, 0x4000}, {0x10000, 0x4000}, {0x14000, 0x4000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashChunkSkip, AChunkIsUnchangedOnlyWhenEveryRangeOfItMatches)
{
    // 0x30000 bytes from offset 0 make three 64 KiB chunks, and the first list halves each one,
    // six checks in all.
    const auto image = MakeImage({Full(FLASH, 0x30000)});
    FlashPlan plan;
    ASSERT_EQ(BuildProgramPlan(*image, plan), 0);
    ChunkCheckLists lists = BuildChunkCheckLists(plan);
    std::vector<bool> matches(plan.chunks.size(), true);
    // computed starts as the expected values, so every check matches until one is altered.
    std::vector<std::uint32_t> computed;
    for (const FlashCheck& check : lists.first)
        computed.push_back(check.fcs);
    computed[3] ^= 1; // the second half of chunk 1

    // A single mismatched range marks its whole chunk as changed, here chunk 1.
    ClearMismatchedChunks(lists.first, lists.firstChunk, computed, matches);
    // Second-list checks of chunks already known to differ are dropped, which is why none names
    // chunk 1 afterwards.
    KeepMatchedChecks(matches, lists.second, lists.secondChunk);
    // Only chunk 1, the one marked as not matching, is returned.
    const std::vector<FlashChunk> changed = ChangedChunks(plan.chunks, matches);

    EXPECT_EQ(matches, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(std::count(lists.secondChunk.begin(), lists.secondChunk.end(), 1u), 0);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].offset, 0x10000u);
    EXPECT_EQ(plan.checks.size(), 6u); // the verify still covers everything
}

// Writing, checksum, merging, copying and cloning of LOD images.

#include <gtest/gtest.h>

#include <vector>

#include "image/lod_data.h"
#include "tests/image/lod_test_files.h"

namespace {

// Words are appended as given. The packet comes back as a raw pointer from new, for addPacket or a
// unique_ptr to take.
LodPacket* packetOf(unsigned int base, std::vector<unsigned int> words)
{
    auto* p = new LodPacket(base);
    for (unsigned int w : words)
        p->data.append(w);
    return p;
}

std::vector<unsigned int> wordsOf(const LodPacket* packet)
{
    return std::vector<unsigned int>(packet->data.cbegin(), packet->data.cend());
}

// Values wrap in unsigned arithmetic, so counting(0xFFFFFFF0, 40) runs through 0xFFFFFFFF to 0x17.
std::vector<unsigned int> counting(unsigned int first, unsigned int count)
{
    std::vector<unsigned int> words;
    for (unsigned int i = 0; i < count; ++i)
        words.push_back(first + i);
    return words;
}

TEST(LodStore, WritesTheTextFormat)
{
    LodTestFiles files;
    LodData image;
    auto* header = new LodHeader;
    header->insertField("FLSH_MODEL", "X");
    header->insertField("FLASH_SIZE", "0x400000");
    image.setHeader(header);
    image.addPacket(packetOf(0x88000000, {0xD9EF0045, 0xA}));
    image.addPacket(packetOf(0x10, {}));
    ASSERT_TRUE(image.store(files.path("out.lod")));
    // Header fields come first as #$key=value lines. Each packet follows as @ with eight hex
    // digits, then one lowercase word per line. The checksum is the 32-bit sum of all words,
    // 0xD9EF0045 + 0xA = 0xD9EF004F. The empty packet at 0x10 is still written.
    EXPECT_EQ(files.read("out.lod"), QByteArray("#$FLSH_MODEL=X\n#$FLASH_SIZE=0x400000\n"
                                                "@88000000\nd9ef0045\n0000000a\n@00000010\n"
                                                "#checksum=d9ef004f\n"));
}

TEST(LodStore, ImageWithoutWordsHasNoChecksumLine)
{
    LodTestFiles files;
    LodData empty;
    ASSERT_TRUE(empty.store(files.path("empty.lod")));
    // With no header and no packets, nothing is written at all.
    EXPECT_EQ(files.read("empty.lod"), QByteArray());

    LodData onlyEmptyPacket;
    onlyEmptyPacket.addPacket(packetOf(4, {}));
    ASSERT_TRUE(onlyEmptyPacket.store(files.path("p.lod")));
    // The empty packet keeps its address line but, having no words, gets no checksum line.
    EXPECT_EQ(files.read("p.lod"), QByteArray("@00000004\n"));
}

TEST(LodStore, UnwritablePathFails)
{
    LodTestFiles files;
    LodData image;
    image.addPacket(packetOf(0, {1}));
    // A path whose directories do not exist makes store return false.
    EXPECT_FALSE(image.store(files.path("no/such/dir/x.lod")));
}

TEST(LodStore, RoundTripKeepsHeaderPacketsAndWords)
{
    LodTestFiles files;
    LodData image;
    auto* header = new LodHeader;
    header->insertField("A", "1");
    // Two fields with the same key are both kept in order, and a value with spaces survives the
    // round trip.
    header->insertField("A", "2 with spaces");
    image.setHeader(header);
    // The words run from 0xFFFFFFF0 through the wrap to 0x17, so both extremes are written and
    // read back.
    image.addPacket(packetOf(0xA8000000, counting(0xFFFFFFF0, 40)));
    image.addPacket(packetOf(0x100, {}));
    image.addPacket(packetOf(0x0, {0, 0xFFFFFFFF}));
    ASSERT_TRUE(image.store(files.path("rt.lod")));

    LodData back;
    ASSERT_TRUE(back.load(files.path("rt.lod")));
    ASSERT_NE(back.getHeader(), nullptr);
    EXPECT_EQ(back.getHeader()->getFields(), header->getFields());
    ASSERT_EQ(back.packets().size(), image.packets().size());
    for (qsizetype i = 0; i < image.packets().size(); ++i) {
        EXPECT_EQ(back.packets()[i]->baseAddress, image.packets()[i]->baseAddress);
        EXPECT_EQ(wordsOf(back.packets()[i]), wordsOf(image.packets()[i]));
    }
}

TEST(LodChecksum, StoredChecksumRejectsAChangedWord)
{
    LodTestFiles files;
    LodData image;
    image.addPacket(packetOf(0, counting(1, 100)));
    ASSERT_TRUE(image.store(files.path("c.lod")));
    QByteArray text = files.read("c.lod");
    EXPECT_TRUE(LodData().load(files.write("same.lod", text)));
    // counting(1, 100) writes word 50 as 00000032. Raising it by one leaves the stored checksum
    // one short, so the load fails.
    text.replace("00000032\n", "00000033\n");
    EXPECT_FALSE(LodData().load(files.write("changed.lod", text)));
}

TEST(LodChecksum, SumWrapsModulo32Bits)
{
    LodTestFiles files;
    LodData image;
    // 0xFFFFFFFF + 0xFFFFFFFF + 3 = 0x200000001, whose low 32 bits are the stored 00000001.
    ASSERT_TRUE(image.load(files.write("w.lod", "@0\nffffffff\nffffffff\n@8\n3\n#checksum=00000001\n")));
}

struct MergeCase {
    const char* name;
    // Base address and word count of each packet. output lists the packets expected after merging,
    // in order.
    std::vector<std::pair<unsigned int, unsigned int>> input; // base, word count
    std::vector<std::pair<unsigned int, unsigned int>> output;
};

class LodMerge : public ::testing::TestWithParam<MergeCase> {};

// Words are numbered by their byte address, so the merged order is visible.
TEST_P(LodMerge, SortsAndJoinsTouchingRuns)
{
    LodData image;
    for (const auto& [base, count] : GetParam().input)
        image.addPacket(packetOf(base, counting(base / 4, count)));
    image.mergeForFlash();
    ASSERT_EQ(image.packets().size(), qsizetype(GetParam().output.size()));
    for (std::size_t i = 0; i < GetParam().output.size(); ++i) {
        const auto& [base, count] = GetParam().output[i];
        const LodPacket* p = image.packets()[qsizetype(i)];
        EXPECT_EQ(p->baseAddress, base);
        EXPECT_EQ(wordsOf(p), counting(base / 4, count));
    }
}

// Packets join when one ends exactly where the next begins: 0x000 with 64 words ends at 0x100, so
// 2 words at 0x100 and 1 word at 0x108 follow on, 67 in all. Overlapping or gapped packets stay
// apart but sorted. A run of 2 words at 0xFFFFFFF8 ends by wrapping to 0 and is not joined with
// the packet at 0.
INSTANTIATE_TEST_SUITE_P(
    Examples, LodMerge,
    ::testing::Values(MergeCase{"ThreeTouchingOutOfOrder", {{0x100, 2}, {0x000, 64}, {0x108, 1}}, {{0x000, 67}}},
                      MergeCase{"GapStaysSeparate", {{0x000, 4}, {0x020, 1}}, {{0x000, 4}, {0x020, 1}}},
                      MergeCase{"OverlapStaysSeparate", {{0x008, 2}, {0x000, 4}}, {{0x000, 4}, {0x008, 2}}},
                      MergeCase{"EmptyPacketsDisappear", {{0x10, 0}, {0x0, 4}, {0x4, 0}, {0x20, 0}}, {{0x0, 4}}},
                      MergeCase{"EmptyBetweenTouchingRunsJoins", {{0x0, 2}, {0x8, 0}, {0x8, 2}}, {{0x0, 4}}},
                      MergeCase{"SingleEmptyPacketStays", {{0x40, 0}}, {{0x40, 0}}},
                      MergeCase{"OnlyEmptyPacketsLeaveNothing", {{0x40, 0}, {0x0, 0}}, {}},
                      MergeCase{"RunEndingAtTopOfAddressSpace", {{0xFFFFFFF8, 2}, {0x0, 1}}, {{0x0, 1}, {0xFFFFFFF8, 2}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(LodMergeHeader, HeaderIsUntouched)
{
    LodData image;
    auto* header = new LodHeader;
    image.setHeader(header);
    image.addPacket(packetOf(4, {2}));
    image.addPacket(packetOf(0, {1}));
    image.mergeForFlash();
    // mergeForFlash keeps the same header pointer.
    EXPECT_EQ(image.getHeader(), header);
    ASSERT_EQ(image.packets().size(), 1);
    EXPECT_EQ(wordsOf(image.packets()[0]), (std::vector<unsigned int>{1, 2}));
}

TEST(LodPacketCopy, RefusesAnythingNotWhollyInside)
{
    LodPacket target(0x100);
    target.data = QVector<unsigned int>(4, 0xFFFFFFFF); // 0x100..0x10F
    const std::vector<unsigned int> before = wordsOf(&target);

    std::unique_ptr<LodPacket> oneByteBeyond(packetOf(0x104, {1, 2, 3}));
    // 0x105 plus 12 bytes ends at 0x111, one byte past the target's end at 0x110.
    oneByteBeyond->baseAddress = 0x105;
    EXPECT_FALSE(target.copyData(oneByteBeyond.get()));
    std::unique_ptr<LodPacket> below(packetOf(0xFC, {1}));
    EXPECT_FALSE(target.copyData(below.get()));
    // 0xFFFFFFFC plus 8 bytes wraps to 0x4 in 32 bits. That end must not pass as lying below
    // 0x110.
    std::unique_ptr<LodPacket> wrapsAround(packetOf(0xFFFFFFFC, {1, 2}));
    EXPECT_FALSE(target.copyData(wrapsAround.get()));
    // Every refused copy left the target's words as they were.
    EXPECT_EQ(wordsOf(&target), before);

    std::unique_ptr<LodPacket> exactEnd(packetOf(0x10C, {7}));
    // A source ending exactly at 0x110 is still inside.
    EXPECT_TRUE(target.copyData(exactEnd.get()));
    EXPECT_EQ(wordsOf(&target), (std::vector<unsigned int>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 7}));
}

TEST(LodPacketCopy, ByteOffsetNeedNotBeAligned)
{
    LodPacket target(0x100);
    target.data = QVector<unsigned int>(3, 0xFFFFFFFF);
    std::unique_ptr<LodPacket> other(packetOf(0x101, {0x44332211}));
    ASSERT_TRUE(target.copyData(other.get()));
    // Bytes are little-endian. 0x11 at address 0x101 becomes byte 1 of the first word, giving
    // 0x332211FF. 0x44 at 0x104 becomes byte 0 of the second word.
    EXPECT_EQ(wordsOf(&target), (std::vector<unsigned int>{0x332211FF, 0xFFFFFF44, 0xFFFFFFFF}));
}

TEST(LodPacketCopy, CopiesDoNotShareChanges)
{
    LodPacket original(0);
    original.data = QVector<unsigned int>(2, 0);
    // The copy's words must change independently of the original's.
    LodPacket copy = original;
    std::unique_ptr<LodPacket> patch(packetOf(4, {9}));
    ASSERT_TRUE(copy.copyData(patch.get()));
    EXPECT_EQ(wordsOf(&original), (std::vector<unsigned int>{0, 0}));
    EXPECT_EQ(wordsOf(&copy), (std::vector<unsigned int>{0, 9}));
    // Copying a packet onto itself succeeds and changes nothing.
    EXPECT_TRUE(copy.copyData(&copy));
    EXPECT_EQ(wordsOf(&copy), (std::vector<unsigned int>{0, 9}));
}

// 12000 bytes: more than one 4096-byte slice of the computation.
TEST(LodPacketFcs, CoversTheLittleEndianByteImage)
{
    std::unique_ptr<LodPacket> p(packetOf(0, counting(0x01020304, 3000)));
    EXPECT_EQ(p->size(), 12000u);
    EXPECT_EQ(p->fcs(), 0x45EE84u);
}

TEST(LodClone, CopiesPacketsButNotTheHeader)
{
    LodData image;
    image.setHeader(new LodHeader);
    image.addPacket(packetOf(8, {1, 2}));
    image.addPacket(packetOf(0, {3}));
    std::unique_ptr<LodData> copy(image.clone());
    EXPECT_EQ(copy->getHeader(), nullptr);
    ASSERT_EQ(copy->packets().size(), 2);
    // 12 bytes is three words over two packets.
    EXPECT_EQ(copy->dataSize(), 12u);
    copy->packets()[0]->data[0] = 42;
    // Changing and merging the clone must leave the original's words and packet order alone.
    copy->mergeForFlash();
    EXPECT_EQ(wordsOf(image.packets()[0]), (std::vector<unsigned int>{1, 2}));
    EXPECT_EQ(image.packets()[1]->baseAddress, 0u);
}

TEST(LodHeaderDump, SubstitutesKeyAndValueInOnePass)
{
    LodHeader header;
    // The key's %2 and the value's %1 come out as written. Filling in the value must not also
    // substitute into the key.
    header.insertField("K%2", "v%1");
    header.insertField("B", "");
    // An empty value still gets its '='.
    EXPECT_EQ(header.dump(), (QStringList{"#$K%2=v%1", "#$B="}));
}

} // namespace

// The LOD text grammar: which files load, and what they load into.

#include <gtest/gtest.h>

#include <vector>

#include "image/lod_data.h"
#include "tests/image/lod_test_files.h"

namespace {

struct PacketExpectation {
    unsigned int base;
    std::vector<unsigned int> words;
};

struct GrammarCase {
    const char* name;
    const char* content;
    bool loads;
    // Listed only when loads is true, and empty for refused files.
    std::vector<PacketExpectation> packets; // checked when the file loads
};

std::vector<unsigned int> wordsOf(const LodPacket* packet)
{
    return std::vector<unsigned int>(packet->data.cbegin(), packet->data.cend());
}

class LodGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(LodGrammar, LoadsOrRefuses)
{
    const GrammarCase& c = GetParam();
    LodTestFiles files;
    LodData image;
    ASSERT_EQ(image.load(files.write("case.lod", c.content)), c.loads);
    if (!c.loads)
        return;
    ASSERT_EQ(image.packets().size(), qsizetype(c.packets.size()));
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
        EXPECT_EQ(image.packets()[qsizetype(i)]->baseAddress, c.packets[i].base) << "packet " << i;
        EXPECT_EQ(wordsOf(image.packets()[qsizetype(i)]), c.packets[i].words) << "packet " << i;
    }
}

// Hex numbers may carry 0x and leading blanks, text after the number is ignored, and CRLF or a
// missing final newline still load. 0xFFFFFFFE + 3 sums to 1 in 32 bits. An unreadable checksum
// counts as 0, and of two checksum lines the later is compared. Only comments may follow a
// checksum, and headers must precede any packet. A header needs a key, a value and one '='. Blank
// lines are refused. Words and addresses are refused by value over 32 bits, not by digit count.
INSTANTIATE_TEST_SUITE_P(
    Files, LodGrammar,
    ::testing::Values(
        GrammarCase{"PacketsOnly", "@00000100\n00000001\n00000002\n@200\n3\n", true,
                    {{0x100, {1, 2}}, {0x200, {3}}}},
        GrammarCase{"EmptyFile", "", true, {}},
        GrammarCase{"CommentsAnywhere", "# made by hand\n@100\n# between\n1\n# more\n#checksum=00000001\n# after\n",
                    true, {{0x100, {1}}}},
        GrammarCase{"EmptyPacketKept", "@0\n@4\n7\n", true, {{0, {}}, {4, {7}}}},
        GrammarCase{"TextAfterNumberIgnored", "@10 start\n0000000a ; note\n", true, {{0x10, {0xA}}}},
        GrammarCase{"HexPrefixAndBlanks", "@0x20\n  0x2\n\tB\n", true, {{0x20, {2, 0xB}}}},
        GrammarCase{"CrLfLines", "@8\r\nffffffff\r\n", true, {{8, {0xFFFFFFFF}}}},
        GrammarCase{"LastLineWithoutNewline", "@0\n5", true, {{0, {5}}}},
        GrammarCase{"ChecksumMatches", "@0\nfffffffe\n00000003\n#checksum=00000001\n", true, {{0, {0xFFFFFFFE, 3}}}},
        GrammarCase{"ChecksumMismatch", "@0\nfffffffe\n00000004\n#checksum=00000001\n", false, {}},
        GrammarCase{"LaterChecksumWins", "@0\n5\n#checksum=1\n#checksum=5\n", true, {{0, {5}}}},
        GrammarCase{"UnreadableChecksumIsZero", "@0\n0\n#checksum=zz\n", true, {{0, {0}}}},
        GrammarCase{"UnreadableChecksumMismatch", "@0\n1\n#checksum=zz\n", false, {}},
        GrammarCase{"DataAfterChecksum", "@0\n1\n#checksum=1\n2\n", false, {}},
        GrammarCase{"PacketAfterChecksum", "@0\n1\n#checksum=1\n@4\n", false, {}},
        GrammarCase{"HeaderAfterChecksum", "#checksum=0\n#$A=b\n", false, {}},
        GrammarCase{"HeaderAfterPacket", "@0\n1\n#$A=b\n", false, {}},
        GrammarCase{"HeaderWithoutValue", "#$FLASH_SIZE=\n@0\n1\n", false, {}},
        GrammarCase{"HeaderWithSecondEquals", "#$A=b=c\n", false, {}},
        GrammarCase{"HeaderWithoutKey", "#$=v\n", false, {}},
        GrammarCase{"HeaderWithoutEquals", "#$FLASH_SIZE\n", false, {}},
        GrammarCase{"DataBeforePacket", "00000001\n", false, {}},
        GrammarCase{"BlankLineInData", "@0\n1\n\n2\n", false, {}},
        GrammarCase{"BlankLineBeforeEverything", "\n@0\n1\n", false, {}},
        GrammarCase{"WhiteSpaceDataLine", "@0\n1\n  \t\n", false, {}},
        GrammarCase{"PacketWithoutAddress", "@zz\n", false, {}},
        GrammarCase{"DataWithoutNumber", "@0\nxyz\n", false, {}},
        GrammarCase{"WordWiderThan32Bits", "@0\n123456789\n", false, {}},
        GrammarCase{"AddressWiderThan32Bits", "@100000000\n1\n", false, {}},
        GrammarCase{"LeadingZerosStillFit", "@0\n000000000001\n", true, {{0, {1}}}}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

TEST(LodHeaderLines, KeepOrderDuplicatesAndStripLineEnds)
{
    LodTestFiles files;
    LodData image;
    // Key and value keep their inner and leading spaces. The CR and the value's trailing blank are
    // dropped, and duplicate keys stay in file order.
    ASSERT_TRUE(image.load(files.write("h.lod", "#$FLASH_SIZE=0x400000\r\n#$ B = two words \n#$FLASH_SIZE=1\n@0\n1\n")));
    ASSERT_NE(image.getHeader(), nullptr);
    const LodHeader::FieldList expected = {
        {"FLASH_SIZE", "0x400000"}, {" B ", " two words"}, {"FLASH_SIZE", "1"}};
    EXPECT_EQ(image.getHeader()->getFields(), expected);
}

TEST(LodHeaderLines, AbsentHeaderIsNull)
{
    LodTestFiles files;
    LodData image;
    ASSERT_TRUE(image.load(files.write("n.lod", "@0\n1\n")));
    // A file with no #$ line yields no header object at all.
    EXPECT_EQ(image.getHeader(), nullptr);
}

TEST(LodLoad, UnopenableFileKeepsTheImage)
{
    LodTestFiles files;
    LodData image;
    ASSERT_TRUE(image.load(files.write("a.lod", "#$K=v\n@0\n1\n")));
    // A file that cannot be opened leaves the earlier image in place.
    EXPECT_FALSE(image.load(files.path("missing.lod")));
    ASSERT_EQ(image.packets().size(), 1);
    EXPECT_NE(image.getHeader(), nullptr);
}

TEST(LodLoad, FailedLoadClearsThePreviousImage)
{
    LodTestFiles files;
    LodData image;
    ASSERT_TRUE(image.load(files.write("a.lod", "#$K=v\n@0\n1\n@4\n2\n")));
    // A file that opens but fails to parse clears the previous packets and header.
    EXPECT_FALSE(image.load(files.write("b.lod", "1\n")));
    EXPECT_TRUE(image.packets().isEmpty());
    EXPECT_EQ(image.getHeader(), nullptr);
}

} // namespace

namespace {

// A file about to be written into a module: what the loose grammar lets
// through from a file cut off in the middle is refused, with the line.
struct WholeFileCase {
    const char* name;
    const char* content;
    // The exact message loadWhole must give, line number included.
    const char* error; // empty: loads
    bool checksum;     // hasChecksum() after a load
};

// Makes test output show the case name instead of a dump of the struct's bytes.
void PrintTo(const WholeFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class LodWholeFile : public ::testing::TestWithParam<WholeFileCase> {};

TEST_P(LodWholeFile, RefusesWhatACutOffFileLooksLike)
{
    const WholeFileCase& c = GetParam();
    LodTestFiles files;
    LodData image;
    QString error;
    // loadWhole applies stricter rules than load and fills error when it refuses.
    const bool loaded = image.loadWhole(files.write("case.lod", c.content), &error);
    EXPECT_EQ(error, QLatin1String(c.error));
    // Success and an empty message must go together.
    ASSERT_EQ(loaded, error.isEmpty());
    if (loaded) {
        EXPECT_EQ(image.hasChecksum(), c.checksum);
    } else {
        // The loose grammar takes every one of these files.
        EXPECT_TRUE(LodData().load(files.path("case.lod")));
    }
}

// Data words must be eight hex digits, optionally after blanks and 0x, so 1234 is refused. Every
// line must end in a line feed, the checksum line too, even when its sum matches.
INSTANTIATE_TEST_SUITE_P(
    Files, LodWholeFile,
    ::testing::Values(
        WholeFileCase{"WholeWordsWithChecksum", "@0\r\nfffffffe\r\n00000003 ; note\n#checksum=00000001\n", "", true},
        WholeFileCase{"WholeWordsWithoutChecksum", "#$K=v\n@0\n  0x12345678\n", "", false},
        WholeFileCase{"WordCutInTheMiddle", "@0\n12345678\n1234\n",
                      "line 3: expected a whole 32-bit data word of eight hexadecimal digits (is the file cut off?)",
                      false},
        WholeFileCase{"LastLineWithoutLineFeed", "@0\n12345678\n9abcdef0",
                      "line 3: the last line has no line feed (is the file cut off?)", false},
        WholeFileCase{"ChecksumLineWithoutLineFeed", "@0\n00000001\n#checksum=00000001",
                      "line 3: the last line has no line feed (is the file cut off?)", false}),
    [](const ::testing::TestParamInfo<WholeFileCase>& info) { return std::string(info.param.name); });

TEST(LodChecksumLine, AFileWithoutOneSaysSoAndALaterLoadForgetsIt)
{
    LodTestFiles files;
    LodData image;
    ASSERT_TRUE(image.load(files.write("with.lod", "@0\n00000001\n#checksum=00000001\n")));
    EXPECT_TRUE(image.hasChecksum());
    // A later load without a checksum line turns hasChecksum back to false.
    ASSERT_TRUE(image.load(files.write("without.lod", "@0\n00000001\n")));
    EXPECT_FALSE(image.hasChecksum());
}

} // namespace

// A LOD file is untrusted input: whatever it holds, load returns and the
// process neither crashes nor grows without bound.

#include <gtest/gtest.h>

#include <random>
#include <sys/resource.h>

#include "image/lod_data.h"
#include "tests/image/lod_test_files.h"

namespace {

// AddressSanitizer keeps freed blocks in quarantine and pads every block, so
// peak memory says nothing about the reader there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PeakMemoryIsMeaningful = false;
#else
constexpr bool PeakMemoryIsMeaningful = true;
#endif

// ru_maxrss is the process's resident high-water mark, in KiB on Linux, and it only grows. A
// test's after-minus-before therefore measures only how far the load pushed the peak past
// everything earlier in the process. If an earlier step had already peaked higher, the difference
// reads zero.
long peakResidentKiB()
{
    // Zero-initialised, so a failed getrusage yields 0 rather than garbage.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streams a file of `prefix` followed by `count` copies of `filler`, without holding it.
QString writeLongFile(LodTestFiles& files, const char* name, const QByteArray& prefix, char filler, qint64 count)
{
    const QString path = files.path(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(prefix);
    // A 1 MiB chunk keeps the writer's own memory small. The baseline peak is taken after the file
    // is written, so a large buffer here would raise that baseline and could hide the load's
    // growth.
    const QByteArray chunk(1 << 20, filler);
    // The last chunk is cut to what is left. For example, count 1 << 20 gives exactly one full
    // chunk, and 100 MiB gives 100 full chunks. Short writes are not checked.
    for (qint64 left = count; left > 0; left -= chunk.size())
        file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    return path;
}

TEST(LodHostile, LineOfHundredMegabytesOfDigitsFailsInBoundedMemory)
{
    LodTestFiles files;
    // 100LL << 20 is 104,857,600 digits on one data line with no newline. The 32 MiB allowance at
    // the check below is under a third of that, so the reader cannot keep the whole line.
    const QString path = writeLongFile(files, "digits.lod", "@0\n", '1', 100LL << 20);
    const long before = peakResidentKiB();
    LodData image;
    EXPECT_FALSE(image.load(path));
    if (PeakMemoryIsMeaningful) {
        EXPECT_LT(peakResidentKiB() - before, 32L * 1024) << "KiB of peak memory added by the load";
    }
}

// Each "@" line makes a packet that costs many times the three bytes of "@0\n".
TEST(LodHostile, FileOfNothingButPacketStartsFailsInBoundedMemory)
{
    LodTestFiles files;
    QByteArray text;
    // A million three-byte lines make a 3,000,000-byte file.
    for (int i = 0; i < 1'000'000; ++i)
        text.append("@0\n");
    const QString path = files.write("starts.lod", text);
    const long before = peakResidentKiB();
    LodData image;
    QString error;
    EXPECT_FALSE(image.load(path, &error));
    EXPECT_EQ(error, QStringLiteral("line 65537: more than 65536 packets"));
    if (PeakMemoryIsMeaningful) {
        EXPECT_LT(peakResidentKiB() - before, 32L * 1024) << "KiB of peak memory added by the load";
    }
}

// A header field costs far more memory than its "#$a=b" line: a file of
// nothing else is refused at the cap, in number of lines and in their size.
TEST(LodHostile, FilesOfNothingButHeaderLinesFailInBoundedMemory)
{
    const struct {
        const char* name;
        QByteArray line;
        const char* error;
    } cases[] = {
        {"short lines", "#$a=b\n", "line 1025: more than 1024 header lines (#$)"},
        {"long lines", "#$a=" + QByteArray(60000, 'v') + '\n', "line 5: the header lines (#$) hold more than 256 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LodTestFiles files;
        QByteArray text;
        // Appends until the text holds at least 8 << 20 (8,388,608) bytes, so both cases reach
        // their cap long before the end of the file.
        while (text.size() < (8 << 20))
            text.append(c.line);
        const QString path = files.write("header.lod", text);
        const long before = peakResidentKiB();
        LodData image;
        QString error;
        EXPECT_FALSE(image.load(path, &error));
        EXPECT_EQ(error, QLatin1String(c.error));
        if (PeakMemoryIsMeaningful) {
            EXPECT_LT(peakResidentKiB() - before, 32L * 1024) << "KiB of peak memory added by the load";
        }
    }
}

// One case of the parameterised error test. The name becomes the test-name suffix through the
// lambda at the instantiation, text is the whole file, and error is the exact message expected.
struct LodErrorCase {
    const char* name;
    const char* text;
    const char* error;
};

class LodErrorText : public testing::TestWithParam<LodErrorCase> {};

TEST_P(LodErrorText, NamesTheLineAndWhatWasExpected)
{
    LodTestFiles files;
    LodData image;
    QString error;
    EXPECT_FALSE(image.load(files.write("bad.lod", GetParam().text), &error));
    EXPECT_EQ(error, QLatin1String(GetParam().error));
}

// Line numbers in the messages count from 1. The checksum mismatch names no line because it
// compares the declared value with the sum of every word: here the single word 1 sums to 00000001
// against a declared 00000002.
INSTANTIATE_TEST_SUITE_P(
    Cases, LodErrorText,
    testing::Values(
        LodErrorCase{"DataBeforeAnyPacket", "#$A=1\n12345678\n", "line 2: expected an @ line with the packet's address before the data"},
        LodErrorCase{"BlankDataLine", "@0\n1\n\n2\n", "line 3: expected a hexadecimal data word"},
        LodErrorCase{"NoAddress", "@zz\n", "line 1: expected a hexadecimal address after @"},
        LodErrorCase{"HeaderWithoutValue", "#$FLASH_SIZE=\n", "line 1: expected a header line #$KEY=VALUE"},
        LodErrorCase{"HeaderAfterPacket", "@0\n1\n#$A=1\n", "line 3: expected header lines (#$) only before the first packet"},
        LodErrorCase{"DataAfterChecksum", "@0\n1\n#checksum=00000001\n2\n", "line 4: expected only comments after the checksum line"},
        LodErrorCase{"WrongChecksum", "@0\n1\n#checksum=00000002\n", "the checksum line says 00000002, the words add up to 00000001"}),
    [](const testing::TestParamInfo<LodErrorCase>& info) { return std::string(info.param.name); });

TEST(LodHostile, UnopenableFileSaysWhy)
{
    LodTestFiles files;
    QString error;
    EXPECT_FALSE(LodData().load(files.path("missing.lod"), &error));
    // Only checks that the message contains the system's text for a missing file, so the reason
    // from the OS reaches the caller.
    EXPECT_TRUE(error.contains(QStringLiteral("No such file or directory"))) << qPrintable(error);
}

TEST(LodHostile, OverlongCommentLineFails)
{
    LodTestFiles files;
    // One comment line of 1 MiB of 'x' after a valid packet. Only failure is required; no message
    // is checked.
    EXPECT_FALSE(LodData().load(writeLongFile(files, "comment.lod", "@0\n1\n#", 'x', 1 << 20)));
}

// 1 << 20 lines of one word each go into a single packet. The load must succeed with 4 MiB of
// data, so the caps apply to packets and header lines, not to data lines.
TEST(LodHostile, MillionLinePacketLoads)
{
    LodTestFiles files;
    const QString path = files.path("million.lod");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text("@80000000\n");
        // 9 bytes per data line, plus 16 bytes that cover the 10-byte "@80000000\n" line.
        text.reserve(9 * (1 << 20) + 16);
        for (int i = 0; i < (1 << 20); ++i)
            text.append("0000abcd\n");
        file.write(text);
    }
    LodData image;
    ASSERT_TRUE(image.load(path));
    ASSERT_EQ(image.packets().size(), 1);
    EXPECT_EQ(image.dataSize(), 4u << 20);
}

// A fixed mt19937 seed gives the same 64 KiB on every run, so a failure reproduces from the
// printed seed. A failed load must leave the image empty, and mergeForFlash on that empty image
// must keep it empty.
TEST(LodHostile, BinaryGarbageNeverCrashes)
{
    LodTestFiles files;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        QByteArray bytes(64 * 1024, 0);
        for (char& b : bytes)
            b = static_cast<char>(random());
        if (seed % 2)
            bytes.prepend("@0\n"); // start inside a packet to reach the data parser
        LodData image;
        EXPECT_FALSE(image.load(files.write("garbage.lod", bytes))) << "seed " << seed;
        EXPECT_TRUE(image.packets().isEmpty()) << "a failed load left packets, seed " << seed;
        image.mergeForFlash();
        EXPECT_TRUE(image.packets().isEmpty()) << "seed " << seed;
    }
}

// The whole text must load at first, so any later failure comes from the cut. Every cut length
// from 0 to one short of the whole is tried and must not crash.
TEST(LodHostile, TruncatedFilesNeverCrashAndACutChecksumFails)
{
    LodTestFiles files;
    const QByteArray whole("#$FLSH_MODEL=X\n@88000000\nd9ef0045\n00000000\n@88000010\n12345678\n#checksum=ec2356bd\n");
    ASSERT_TRUE(LodData().load(files.write("whole.lod", whole)));
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        LodData image;
        const bool loaded = image.load(files.write("cut.lod", whole.left(cut)));
        const qsizetype checksumAt = whole.indexOf("#checksum=");
        // "#checksum=" is 10 bytes, so the first hex digit sits at checksumAt + 10 and the newline
        // sits at size - 1. The range therefore keeps 1 to 7 of the 8 digits. Those cuts must
        // fail, while cuts elsewhere are only required not to crash.
        if (cut > checksumAt + 10 && cut < whole.size() - 1) {
            EXPECT_FALSE(loaded) << "cut at " << cut;
        }
    }
}

TEST(LodHostile, DirectoryInsteadOfFileFails)
{
    LodTestFiles files;
    // An empty name makes the path of the temporary directory itself.
    EXPECT_FALSE(LodData().load(files.path("")));
}

} // namespace

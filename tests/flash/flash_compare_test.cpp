// vossel-flash-compare on the flash a real production run left: vossel-flash
// writes a simulated module (serial number and station flag, no PSN), the
// module's flash is saved as the simulator saves it, and the checker judges
// that image and spoiled copies of it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "factory/factory_block.h"
#include "image/lod_data.h"
#include "sim/sim_module.h"
#include "tools/sample_data.h"

namespace {

struct CheckRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program in `workDir` and waits up to 60 s; an abnormal exit, such as a crash, yields -1,
// which matches none of the table's codes 0, 1 or 2.
CheckRun RunProgram(const QString& program, const QString& workDir, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Flash offset of the first byte of an image's first packet.
unsigned int FirstPacketOffset(const QString& lodPath)
{
    LodData lod;
    EXPECT_TRUE(lod.load(lodPath));
    // Masking keeps the low 24 bits, so a window address such as 0x88010000 becomes flash offset
    // 0x10000; an image without packets gives 0.
    return lod.packets().isEmpty() ? 0 : lod.packets().first()->baseAddress & 0x00FFFFFF;
}

// The table fills these fields by position, so their order matters; only the last case sets
// `fileName`.
struct CompareCase {
    const char* name;
    // Spoils the saved flash before the check; null: left as the run wrote it.
    std::function<void(QByteArray& flash, const QString& workDir)> spoil;
    QString report; // the --report argument; empty: the run's report
    int exitCode;
    const char* said; // stdout or stderr contains this
    QString fileName; // the saved image's name; empty: the port's, flash-<port number>.bin
};

void PrintTo(const CompareCase& c, std::ostream* out)
{
    *out << c.name;
}

// The static members are shared by every case, and each case spoils its own copy of `flash`, so no
// case sees another's changes.
class FlashCompareTest : public ::testing::TestWithParam<CompareCase> {
protected:
    // One production run for the whole table.
    static void SetUpTestSuite()
    {
        // A failed ASSERT returns from this function early and leaves the later pointers null; the
        // test checks `flash` against null for that reason.
        work = new QTemporaryDir;
        ASSERT_TRUE(work->isValid());
        QString error;
        ASSERT_TRUE(samples::WriteSamples(work->path(), samples::SampleOptions{}, &error)) << qPrintable(error);
        vsim::ModuleOptions options;
        options.timing = vsim::Timing::Fast;
        // The module exists only inside this function, so its flash is copied out below before it
        // is destroyed.
        vsim::Module module(options);
        std::string why;
        ASSERT_TRUE(module.start(&why)) << why;
        const QString port = QString::fromStdString(module.portPath());
        // This run writes report.json into the work directory, and the checker later reads it as
        // its default report.
        const CheckRun run = RunProgram(
            QStringLiteral(VOSSEL_FLASH_PROGRAM), work->path(),
            {"--set", "startDelay=0", "--firmware", "firmware.lod", "--cfp", "audio.cfp", "--set", "writeMBSN=1",
             "--set", "snAutoGen=1", "--set", "isPhaseCheck=1", "--set", "currentStation=FT", "--json",
             work->filePath("report.json"), port});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
        const std::vector<std::uint8_t> bytes = module.flash();
        flash = new QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        // Named as the simulator names it: the port's number ends the file name.
        const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("([0-9]+)$")).match(port);
        ASSERT_TRUE(number.hasMatch()) << qPrintable(port);
        flashName = new QString(QStringLiteral("flash-%1.bin").arg(number.captured(1)));
    }

    // Deleting a null pointer does nothing, so this is sound even if set-up stopped early.
    static void TearDownTestSuite()
    {
        delete flash;
        delete flashName;
        delete work;
    }

    static QTemporaryDir* work;
    static QByteArray* flash;
    static QString* flashName;
};

QTemporaryDir* FlashCompareTest::work = nullptr;
QByteArray* FlashCompareTest::flash = nullptr;
QString* FlashCompareTest::flashName = nullptr;

TEST_P(FlashCompareTest, JudgesTheSavedFlashOfARun)
{
    const CompareCase& c = GetParam();
    ASSERT_NE(flash, nullptr);
    QByteArray image = *flash;
    if (c.spoil)
        c.spoil(image, work->path());
    // Every case writes its image into the same case/ directory, usually under the same name.
    const QString imagePath = QDir(work->path()).filePath(QStringLiteral("case/") + (c.fileName.isEmpty() ? *flashName : c.fileName));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(imagePath).path()));
    QFile out(imagePath);
    // Truncate stops the bytes of an earlier case's file from surviving past the end of this
    // image.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(image), image.size());
    out.close();

    // The station FT matches the run's currentStation=FT, and the cfp and lod are the files the
    // run programmed.
    const CheckRun r = RunProgram(
        QStringLiteral(VOSSEL_FLASH_COMPARE_PROGRAM), work->path(),
        {"--cfp", "audio.cfp", "--report", c.report.isEmpty() ? work->filePath("report.json") : c.report,
         "--station", "FT", "firmware.lod", imagePath});

    EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(r.out + r.err);
    // The expected phrase may appear on either stream, so both are searched together.
    EXPECT_TRUE((r.out + r.err).contains(QLatin1String(c.said))) << qPrintable(r.out + r.err);
}

void FlipByte(QByteArray& flash, unsigned int offset)
{
    // Only the lowest bit is flipped, so the byte always differs from the original.
    flash[offset] = char(flash[offset] ^ 0x01);
}

// The factory block's base address comes from the sample layout for a 4 MiB flash.
const unsigned int FactoryBase = samples::LayoutFor(4 * 1024 * 1024).factSettingsBase;

INSTANTIATE_TEST_SUITE_P(
    Images, FlashCompareTest,
    ::testing::Values(
        CompareCase{"AMatchingFlashPassesWithItsUnwrittenPsn", nullptr, {}, 0, "PSN unwritten, station FT passed"},
        CompareCase{"AFlippedFirmwareByteFails",
                    [](QByteArray& f, const QString& dir) {
                        // The flipped byte lies five bytes past the first byte of the firmware's
                        // first packet.
                        FlipByte(f, FirstPacketOffset(QDir(dir).filePath("firmware.lod")) + 5);
                    },
                    {}, 1, "firmware MISMATCH"},
        CompareCase{"AFlippedAudioDataByteFails",
                    [](QByteArray& f, const QString& dir) {
                        // The same offset rule applied to the audio file's first packet.
                        FlipByte(f, FirstPacketOffset(QDir(dir).filePath("audio.cfp")) + 5);
                    },
                    {}, 1, "audio data MISMATCH"},
        CompareCase{"AFlippedFactoryBlockByteFails",
                    [](QByteArray& f, const QString&) { FlipByte(f, FactoryBase + factory_block::MBSN + 3); }, {}, 1,
                    "the report of"},
        CompareCase{"AMissingReportExitsTwo", nullptr, "no-such-report.json", 2,
                    "cannot read the report no-such-report.json"},
        CompareCase{"AReportThatIsNoJsonExitsTwo", nullptr, "firmware.lod", 2,
                    "the report firmware.lod is not a report of vossel-flash"},
        CompareCase{"AnImageOfAPortTheReportDoesNotNameExitsTwo", nullptr, {}, 2, "belongs to no port of the report",
                    "flash-99999.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

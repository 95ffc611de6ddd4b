/*
 * Checks InputSet::load, the check and load of a run's inputs, against a table of settings.
 * SetUpTestSuite writes the sample firmware, CFP and GPS image once into a shared temporary
 * directory and derives broken variants from the firmware. Each case starts from the three good
 * samples, applies its change, and resolves bare file names against that directory. It then
 * expects one of two outcomes: a load with exactly the inputs the settings ask for, or a refusal
 * with the exact operator message and log line, where %1 stands for the directory's path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "download/download_inputs.h"
#include "tests/factory/qt_printers.h"
#include "download/tool_settings.h"
#include "image/lod_data.h"
#include "image/lod_packet.h"
#include "tools/sample_data.h"

namespace {

// One row of the table: mode goes to the ToolSettings constructor, and change runs after the
// default sample names are set, so it can replace or clear them.
struct InputCase {
    const char* name;
    int mode;
    std::function<void(ToolSettings&)> change;
    const char* message; // %1 is the sample directory; empty: the inputs load
    // Expected log line on failure, %1 filled like the message; a case that loads does not look at
    // it, and an empty one means load writes no log line.
    const char* logLine;
};

// Lets gtest print the case's name instead of the bytes of its std::function.
void PrintTo(const InputCase& c, std::ostream* out)
{
    *out << c.name;
}

class InputSetTest : public ::testing::TestWithParam<InputCase> {
protected:
    // Runs once for all cases, so every case reads the same files; a failed ASSERT here leaves the
    // later files unwritten and the cases that use them fail.
    static void SetUpTestSuite()
    {
        // A raw pointer because it is static; TearDownTestSuite deletes it after the last case.
        dir = new QTemporaryDir;
        ASSERT_TRUE(samples::WriteSamples(dir->path(), samples::SampleOptions{}, nullptr));
        QFile garbage(dir->filePath(QStringLiteral("garbage.lod")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a lod file\n");
        garbage.close();
        // Loaded back from the written sample so that partial.lod and headless.lod keep its
        // packets and differ only in the header.
        LodData firmware;
        ASSERT_TRUE(firmware.load(dir->filePath(QStringLiteral("firmware.lod"))));
        // Without one layout key, and without any header.
        auto* partial = new LodHeader;
        // Copies every field except FACT_SETTINGS_BASE, which gives the IncompleteHeader case its
        // "Incomplete lod header" refusal.
        const LodHeader::FieldList fields = firmware.getHeader()->getFields();
        for (const LodHeader::Field& field : fields)
            if (field.first != QLatin1String("FACT_SETTINGS_BASE"))
                partial->insertField(field.first, field.second);
        // Stores the same packets under the reduced header.
        firmware.setHeader(partial);
        ASSERT_TRUE(firmware.store(dir->filePath(QStringLiteral("partial.lod"))));
        // Stores the packets with no header at all, for the HeaderlessFirmware case.
        firmware.setHeader(nullptr);
        ASSERT_TRUE(firmware.store(dir->filePath(QStringLiteral("headless.lod"))));
        // With a RAM section, and a CFP whose packet runs past the end of the flash.
        LodData withRam;
        ASSERT_TRUE(withRam.load(file("firmware.lod")));
        // Two words at 0x81c00000, the address that FirmwareWithARamSection expects load to reject
        // as outside the flash.
        withRam.addPacket(Packet(0x81C00000, {0x11111111, 0x22222222}));
        ASSERT_TRUE(withRam.store(file("ram.lod")));
        LodData pastTheEnd;
        // A CFP that holds only this packet; its two words cover eight bytes from 0x08fffffc,
        // which CfpRunningPastTheFlash expects load to reject.
        pastTheEnd.addPacket(Packet(0x08FFFFFC, {0x33333333, 0x44444444}));
        ASSERT_TRUE(pastTheEnd.store(file("past.cfp")));
        // Cut off inside a word, and the whole file without its checksum line.
        QFile whole(file("firmware.lod"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray text = whole.readAll();
        writeFile("cut.lod", text.left(1000));
        // Everything before the last "#checksum=" line, so the data words stay whole and only the
        // checksum is gone.
        writeFile("unchecked.lod", text.left(text.lastIndexOf("#checksum=")));
    }
    static void TearDownTestSuite() { delete dir; }

    // Path of a sample-directory file.
    static QString file(const char* name) { return dir->filePath(QLatin1String(name)); }

    // Allocates a packet at base holding the given words; the callers hand the pointer to
    // addPacket.
    static LodPacket* Packet(unsigned int base, std::initializer_list<unsigned int> words)
    {
        auto* packet = new LodPacket(base);
        packet->data = words;
        return packet;
    }

    // An ASSERT here returns only from this helper, not from SetUpTestSuite; the QFile is closed
    // when it goes out of scope.
    static void writeFile(const char* name, const QByteArray& content)
    {
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    static QTemporaryDir* dir;
};

// Static member, set in SetUpTestSuite and shared by all cases.
QTemporaryDir* InputSetTest::dir = nullptr;

} // namespace

TEST_P(InputSetTest, ChecksAndLoadsAsBeforeAStart)
{
    const InputCase& c = GetParam();
    // Mode 0 or 1 as the case gives it; InputSet reads every further choice from this object.
    ToolSettings s(c.mode);
    s.lodFname = file("firmware.lod");
    s.cfpFname = file("audio.cfp");
    s.imageFname = file("gps.img");
    // The change runs before the names are resolved, so the names it sets are resolved too.
    c.change(s);
    // Names in the case are file names of the sample directory.
    for (QString* name : {&s.lodFname, &s.cfpFname, &s.imageFname})
        if (!name->isEmpty() && !name->contains(QLatin1Char('/')))
            *name = file(qPrintable(*name));

    InputSet set;
    QString message, logLine;
    // On refusal load fills message and logLine.
    const bool loaded = set.load(&s, &message, &logLine);
    // Only texts that hold %1 go through arg, so a text without it comes back unchanged.
    const auto filled = [](const char* text) {
        const QString t = QString::fromLatin1(text);
        return t.contains(QLatin1String("%1")) ? t.arg(dir->path()) : t;
    };
    // An empty expected message marks a case that must load.
    const QString expected = filled(c.message);
    if (expected.isEmpty()) {
        ASSERT_TRUE(loaded) << qPrintable(message);
        // The inputs keep a pointer to these very settings, not a copy.
        EXPECT_EQ(set.inputs().settings, &s);
        // Firmware is loaded only when the GSM download is on and a LOD name is set; the CFP
        // follows the same rule, so GpsOnly leaves both null.
        EXPECT_EQ(set.inputs().firmware != nullptr, s.gsmDnload && !s.lodFname.isEmpty());
        EXPECT_EQ(set.inputs().cfp != nullptr, s.gsmDnload && !s.cfpFname.isEmpty());
        if (s.imageDnload) {
            // The GPS image is read whole into the settings: its size equals the file's.
            EXPECT_EQ(s.imageData.size(), QFileInfo(s.imageFname).size());
        }
        // Only a file without a checksum line is worth a note.
        const QStringList notes = s.lodFname.endsWith(QLatin1String("unchecked.lod"))
            ? QStringList{s.lodFname + QStringLiteral(" has no #checksum= line: its words could not be checked")}
            : QStringList();
        // Any other loaded case must leave no notes at all.
        EXPECT_EQ(set.notes(), notes);
        return;
    }
    // A refusal keeps no half-loaded inputs: firmware and CFP are both null.
    EXPECT_FALSE(loaded);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(logLine, filled(c.logLine));
    EXPECT_EQ(set.inputs().firmware, nullptr);
    EXPECT_EQ(set.inputs().cfp, nullptr);
}

// Gtest names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputSetTest,
    ::testing::Values(
        InputCase{"FirmwareCfpAndGps", 0, [](ToolSettings& s) { s.imageDnload = true; }, "", ""},
        InputCase{"PackageIsDeciphered", 0, [](ToolSettings& s) { s.lodFname = "firmware.mvx"; }, "", ""},
        InputCase{"UpgradeWithOnlyCfp", 1, [](ToolSettings& s) { s.lodFname.clear(); }, "", ""},
        InputCase{"GpsOnly", 0,
                  [](ToolSettings& s) {
                      // With GSM off, only the GPS image is loaded.
                      s.gsmDnload = false;
                      s.imageDnload = true;
                  },
                  "", ""},
        InputCase{"NeitherGsmNorGps", 0, [](ToolSettings& s) { s.gsmDnload = false; },
                  "8955 and GPS must be enabled at least one!", ""},
        InputCase{"PowerModeOutOfRange", 0,
                  [](ToolSettings& s) {
                      // Five lies outside the 0 to 2 range the message names; this refusal writes
                      // no log line.
                      s.imageDnload = true;
                      s.imagePowerMode = 5;
                  },
                  "The GPS power mode is error! The value must be 0 or 1 or 2,refer to VIB/VCAM/GPIO24.", ""},
        InputCase{"DownloadNeedsTheFirmware", 0, [](ToolSettings& s) { s.lodFname.clear(); }, "No firmware file: ",
                  ""},
        InputCase{"UnreadableFirmware", 0, [](ToolSettings& s) { s.lodFname = "garbage.lod"; },
                  "Can't load %1/garbage.lod: line 1: expected an @ line with the packet's address before the data",
                  "Error: can't load %1/garbage.lod: line 1: expected an @ line with the packet's address before the "
                  "data"},
        InputCase{"FirmwareCutOffInsideAWord", 0, [](ToolSettings& s) { s.lodFname = "cut.lod"; },
                  "Can't load %1/cut.lod: line 97: expected a whole 32-bit data word of eight hexadecimal digits (is "
                  "the file cut off?)",
                  "Error: can't load %1/cut.lod: line 97: expected a whole 32-bit data word of eight hexadecimal "
                  "digits (is the file cut off?)"},
        InputCase{"FirmwareWithoutChecksumLoads", 0, [](ToolSettings& s) { s.lodFname = "unchecked.lod"; }, "", ""},
        InputCase{"FirmwareWithoutChecksumWhenOneIsRequired", 0,
                  [](ToolSettings& s) {
                      // The same file that loads with a note is refused once a checksum is
                      // required.
                      s.lodFname = "unchecked.lod";
                      s.requireChecksum = true;
                  },
                  "Can't load %1/unchecked.lod: it has no #checksum= line (requireChecksum=1)",
                  "Error: can't load %1/unchecked.lod: no #checksum= line"},
        InputCase{"FirmwareWithARamSection", 0, [](ToolSettings& s) { s.lodFname = "ram.lod"; },
                  "Can't load %1/ram.lod: the packet at 0x81c00000 lies outside the flash (a RAM section?): only "
                  "flash is written",
                  "Error: can't load %1/ram.lod: the packet at 0x81c00000 lies outside the flash (a RAM section?): "
                  "only flash is written"},
        InputCase{"CfpRunningPastTheFlash", 0, [](ToolSettings& s) { s.cfpFname = "past.cfp"; },
                  "Can't load cfp file %1/past.cfp: the packet at 0x08fffffc lies outside the flash (a RAM "
                  "section?): only flash is written",
                  "Error: can't load cfp file %1/past.cfp: the packet at 0x08fffffc lies outside the flash (a RAM "
                  "section?): only flash is written"},
        InputCase{"HeaderlessFirmware", 0, [](ToolSettings& s) { s.lodFname = "headless.lod"; },
                  "Invalid lod header %1/headless.lod", "Error: invalid lod header %1/headless.lod"},
        InputCase{"IncompleteHeader", 0, [](ToolSettings& s) { s.lodFname = "partial.lod"; },
                  "Incomplete lod header %1/partial.lod", "Error: incomplete lod header %1/partial.lod"},
        InputCase{"BadCfp", 0, [](ToolSettings& s) { s.cfpFname = "garbage.lod"; },
                  "Can't load cfp file %1/garbage.lod: line 1: expected an @ line with the packet's address before "
                  "the data",
                  "Error: can't load cfp file %1/garbage.lod: line 1: expected an @ line with the packet's address "
                  "before the data"},
        InputCase{"MissingGpsImage", 0,
                  [](ToolSettings& s) {
                      // A name that does not exist in the sample directory; this refusal also
                      // writes no log line.
                      s.imageDnload = true;
                      s.imageFname = "none.img";
                  },
                  "No GPS image file: %1/none.img", ""},
        InputCase{"StationTheStationFileDoesNotList", 0,
                  [](ToolSettings& s) {
                      // The station check is on, and XX is a name no station file lists.
                      s.isPhaseCheck = true;
                      s.currentStation = "XX";
                  },
                  "currentStation XX is not a station: cfg/PhaseCheck.ini lists none (missing, or not a version 2 "
                  "station file)",
                  "Error: currentStation XX is not a station: cfg/PhaseCheck.ini lists none (missing, or not a "
                  "version 2 station file)"},
        InputCase{"UartThree", 0,
                  [](ToolSettings& s) {
                      // A UART ID of 3 is refused; the log line is shorter than the operator's
                      // message.
                      s.imageDnload = true;
                      s.imageUartID = 3;
                  },
                  "Image Uart ID must be 1 or 2!", "Error: image UART ID!"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

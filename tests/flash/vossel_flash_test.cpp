// The vossel-flash program end to end: real simulated modules on
// pseudo-terminals, behind debug-host servers and on the simulated USB bus, the
// program as a separate process in a work directory of sample inputs, its exit
// code, summary table, JSON report, run log and what reached every flash.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>
#include <vector>

#include "image/flash_programmer_protocol.h"
#include "image/lod_data.h"
#include "records/database_url.h"
#include "records/input_digests.h"
#include "records/unit_store.h"
#include "sim/sim_module.h"
#include "tests/records/records_fixture.h"
#include "tests/support/tcp_peer.h"
#include "tools/factory_block_view.h"
#include "tools/flash_image_match.h"
#include "tools/postgres_cluster.h"
#include "tools/sample_data.h"

namespace {

// How long a wait for a child program may take: under the thread sanitizer it runs
// many times slower than in a plain build.
constexpr int ChildWaitMs = 60000;

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun Finish(QProcess& process)
{
    EXPECT_TRUE(process.waitForFinished(ChildWaitMs));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QJsonObject ReadJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The run log's lines without the time and port in front of each worker line.
QStringList LogTexts(const QString& path)
{
    static const QRegularExpression prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} .+?: "));
    QStringList texts = ReadLines(path);
    for (QString& text : texts)
        text.remove(prefix);
    return texts;
}

QByteArray FlashBytes(const std::vector<std::uint8_t>& flash)
{
    return QByteArray(reinterpret_cast<const char*>(flash.data()), qsizetype(flash.size()));
}

// Every packet of the LOD file stands byte for byte in the flash.
void ExpectHolds(const QString& lodPath, const QByteArray& flash, const char* what)
{
    LodData lod;
    ASSERT_TRUE(lod.load(lodPath));
    lod.mergeForFlash();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(flash.constData());
    EXPECT_EQ(flash_match::FirstDifference(lod, bytes, std::size_t(flash.size())), -1)
        << what << " differs at this flash offset";
}

const unsigned int FactoryBase = samples::LayoutFor(4 * 1024 * 1024).factSettingsBase;

class VosselFlashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(samples::WriteSamples(dir.path(), samples::SampleOptions{}, &error)) << qPrintable(error);
    }

    // On a terminal, or as a debug-host server when `tcp`.
    QString startModule(bool tcp = false, vsim::Timing timing = vsim::Timing::Fast)
    {
        vsim::ModuleOptions options;
        options.timing = timing;
        if (tcp)
            options.tcpPort = 0;
        modules.push_back(std::make_unique<vsim::Module>(options));
        std::string error;
        EXPECT_TRUE(modules.back()->start(&error)) << error;
        return QString::fromStdString(modules.back()->portPath());
    }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    void writeFile(const char* name, const QByteArray& text)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Without waiting the GUI's three seconds before each port, unless the case sets its own delay.
    void start(QProcess& process, const QStringList& args)
    {
        process.setWorkingDirectory(dir.path());
        // indexOf matches whole entries.
        const bool ownDelay = args.indexOf(QRegularExpression(QStringLiteral("startDelay=.*"))) >= 0;
        process.start(QStringLiteral(VOSSEL_FLASH_PROGRAM),
                      (ownDelay ? QStringList() : QStringList{QStringLiteral("--set"), QStringLiteral("startDelay=0")}) + args);
    }

    ProgramRun run(const QStringList& args)
    {
        QProcess process;
        start(process, args);
        return Finish(process);
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<vsim::Module>> modules;
};

// The production run of the download build with everything on: firmware,
// audio data, generated serial numbers, the station flag and power-off.
TEST_F(VosselFlashTest, DownloadRunWritesFirmwareAudioDataAndFactoryBlockIntoEveryPort)
{
    const QString a = startModule(), b = startModule(true);

    const ProgramRun r =
        run({"--firmware", "firmware.lod", "--cfp", "audio.cfp", "--set", "writeMBSN=1", "--set", "writePSN=1",
             "--set", "snAutoGen=1", "--set", "isPhaseCheck=1", "--set", "currentStation=FT", "--set", "PowerOff=1",
             "--json", path("report.json"), "--log", path("run.log"), a, b});

    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    EXPECT_TRUE(r.out.contains(QRegularExpression(
        QStringLiteral("\\n%1\\s+8809\\s+Update Factory Data\\s+passed\\s+[\\d.]+ s\\n").arg(QRegularExpression::escape(a)))))
        << qPrintable(r.out);

    const QJsonObject report = ReadJson(path("report.json"));
    EXPECT_TRUE(report["passed"].toBool());
    EXPECT_EQ(report["mode"].toString(), "download");
    const QJsonArray ports = report["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject port = ports[i].toObject();
        EXPECT_EQ(port["port"].toString(), i == 0 ? a : b);
        EXPECT_EQ(port["result"].toString(), "passed");
        EXPECT_EQ(port["code"].toInt(), 0);
        EXPECT_EQ(port["message"].toString(), "");
        EXPECT_EQ(port["chip"].toString(), "8809");
        EXPECT_EQ(port["chipId"].toString(), QStringLiteral("0x%1").arg(samples::ChipIdOf(vsim::ChipFamily::Chip8809), 8, 16, QLatin1Char('0')));
        EXPECT_EQ(port["bytes"].toInteger(), 4 * 1024 * 1024); // download mode rewrites the whole flash
        EXPECT_EQ(port["stepName"].toString(), "Update Factory Data");
        EXPECT_GT(port["timeMs"].toInteger(), 0);
        // Steps in the order they ran, each ending where the next begins.
        QStringList names;
        qint64 last = 0;
        for (const QJsonValue& v : port["steps"].toArray()) {
            const QJsonObject step = v.toObject();
            names << step["name"].toString();
            if (names.size() > 1)
                EXPECT_EQ(step["startMs"].toInteger(), last) << qPrintable(names.last());
            else
                EXPECT_GE(step["startMs"].toInteger(), 0);
            EXPECT_GE(step["endMs"].toInteger(), step["startMs"].toInteger());
            last = step["endMs"].toInteger();
        }
        EXPECT_EQ(names, QStringList({"Open Port", "RAMRUN", "Program", "Verify", "Audio Data", "Init Factory Data",
                                      "Write SN", "Write Flags", "Update Factory Data"}));
        EXPECT_LE(last, port["timeMs"].toInteger());

        const QByteArray flash = FlashBytes(modules[i]->flash());
        ExpectHolds(path("firmware.lod"), flash, "firmware");
        ExpectHolds(path("audio.cfp"), flash, "audio data");
        const FactoryBlockView block(flash, FactoryBase);
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(port["mbsn"].toString().size(), 17);
        EXPECT_EQ(port["psn"].toString().size(), 20);
        EXPECT_TRUE(port["rfCalibrationErased"].toBool()); // the simulated modules come calibrated
        EXPECT_EQ(block.mbsn(), port["mbsn"].toString());
        EXPECT_EQ(block.psn(), port["psn"].toString());
        EXPECT_TRUE(block.stationPassed("FT"));
        EXPECT_FALSE(block.stationPassed("SMT"));
        EXPECT_EQ(modules[i]->state(), vsim::ModuleState::Silent); // powered off
    }
    EXPECT_NE(ports[0].toObject()["mbsn"].toString(), ports[1].toObject()["mbsn"].toString());

    // The run log holds the workers' lines, one each, nothing else, each with
    // its time and port; each port's lines in the order of its run.
    const QStringList log = ReadLines(path("run.log"));
    const QStringList perPort = {"Download ramrun ...", "Program ...", "RF calibration erased", "Verify ...",
                                 "Audio data ...", "Init factory data ...", "Write flag ...", "It's power off."};
    EXPECT_EQ(log.size(), 2 * (perPort.size() + 2)) << qPrintable(log.join('\n'));
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.+?): (.*)$"));
    QMap<QString, QStringList> byPort;
    for (const QString& text : log) {
        const QRegularExpressionMatch m = line.match(text);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(text);
        byPort[m.captured(1)] << m.captured(2);
    }
    for (const QString& port : {a, b})
        EXPECT_EQ(byPort.value(port), QStringList{"Open port " + port} + perPort + QStringList{"Close port " + port});
    // Nothing is stored back into the tool settings.
    EXPECT_FALSE(QFile::exists(path("cfg/download.ini")));
}

// Tool settings come from cfg/ of the work directory, as the GUI's; without
// --log the run log is named as the GUI names it.
TEST_F(VosselFlashTest, TakesTheToolSettingsOfTheWorkDirectory)
{
    writeFile("cfg/download.ini", "[download]\nlodFname=firmware.lod\nwriteMBSN=1\nmaxMBSNlen=6\nMBSNMatch=AB\n");
    const QString a = startModule();

    const ProgramRun r = run({"--sn", a + "=AB1234", "--json", path("report.json"), a});

    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    EXPECT_EQ(FactoryBlockView(FlashBytes(modules[0]->flash()), FactoryBase).mbsn(), "AB1234");
    EXPECT_EQ(ReadJson(path("report.json"))["ports"].toArray()[0].toObject()["mbsn"].toString(), "AB1234");
    const QStringList logs = QDir(path("log")).entryList({"download.*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QRegularExpression("^download\\.\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log$").match(logs[0]).hasMatch());
    EXPECT_TRUE(LogTexts(path("log/") + logs[0]).contains("Open port " + a));
}

// The upgrade build's run: its own file and defaults (RF calibration checked,
// only the firmware's packets programmed, the factory block left alone).
TEST_F(VosselFlashTest, UpgradeModeTakesItsOwnSettingsAndChecksTheFlagsFirst)
{
    writeFile("cfg/upgrade.ini", "[upgrade]\nlodFname=firmware.lod\n");
    const QString a = startModule();

    const ProgramRun r = run({"--mode", "upgrade", "--json", path("report.json"), a});

    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    const QJsonObject report = ReadJson(path("report.json"));
    EXPECT_EQ(report["mode"].toString(), "upgrade");
    EXPECT_TRUE(report["log"].toString().startsWith("log/update."));
    const QJsonObject port = report["ports"].toArray()[0].toObject();
    QStringList names;
    for (const QJsonValue& v : port["steps"].toArray())
        names << v.toObject()["name"].toString();
    EXPECT_EQ(names, QStringList({"Open Port", "RAMRUN", "Check Flags", "Program", "Verify"}));
    LodData firmware;
    ASSERT_TRUE(firmware.load(path("firmware.lod")));
    firmware.mergeForFlash();
    EXPECT_EQ(port["bytes"].toInteger(), firmware.dataSize());
    ExpectHolds(path("firmware.lod"), FlashBytes(modules[0]->flash()), "firmware");
    EXPECT_GT(port["blocks"].toInt(), 0);

    // Run again, the module holds the firmware now: nothing is written, and
    // the log and the report say so.
    const ProgramRun again = run({"--mode", "upgrade", "--json", path("report.json"), a});
    ASSERT_EQ(again.exitCode, 0) << qPrintable(again.out + again.err);
    const QJsonObject second = ReadJson(path("report.json"));
    const QJsonObject rerun = second["ports"].toArray()[0].toObject();
    const int blocks = port["blocks"].toInt();
    EXPECT_EQ(rerun["blocksUnchanged"].toInt(), blocks);
    QFile log(dir.filePath(second["log"].toString()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QStringLiteral("Program ... %1 of %1 blocks unchanged").arg(blocks).toUtf8()));
    ExpectHolds(path("firmware.lod"), FlashBytes(modules[0]->flash()), "firmware");
}

// The format leaves the checksum line out at will; a firmware without one is
// written, and the log and the report say that nothing checked its words.
TEST_F(VosselFlashTest, AFirmwareWithoutAChecksumLineIsWrittenWithANote)
{
    QFile whole(path("firmware.lod"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray text = whole.readAll();
    writeFile("unchecked.lod", text.left(text.lastIndexOf("#checksum=")));
    const QString a = startModule();

    const ProgramRun r = run({"--firmware", "unchecked.lod", "--json", path("report.json"), "--log", path("run.log"), a});

    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    const QString note = QStringLiteral("unchecked.lod has no #checksum= line: its words could not be checked");
    EXPECT_EQ(ReadJson(path("report.json"))["notes"].toArray(), QJsonArray{note});
    EXPECT_TRUE(ReadLines(path("run.log")).contains(note));
    ExpectHolds(path("firmware.lod"), FlashBytes(modules[0]->flash()), "firmware");
    EXPECT_EQ(run({"--firmware", "unchecked.lod", "--set", "requireChecksum=1", a}).exitCode, 2);
}

// A serial number that breaks the rules would fail its port after the batch
// started; it is refused before any port is touched, with the rule.
TEST_F(VosselFlashTest, ABadSerialNumberIsRefusedWithItsRuleBeforeAnyPortIsTouched)
{
    const QString bad = startModule(), good = startModule();

    const ProgramRun r = run({"--firmware", "firmware.lod", "--set", "writeMBSN=1", "--sn", bad + "=SHORT1",
                              "--sn", good + "=ABCDEFGHJK1234567", "--json", path("report.json"), bad, good});

    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out + r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--sn gives %1 the MBSN \"SHORT1\", which is not exactly 17 letters and "
                                              "digits (maxMBSNlen)")
                                   .arg(bad)))
        << qPrintable(r.err);
    EXPECT_TRUE(modules[0]->wireReceived().empty());
    EXPECT_TRUE(modules[1]->wireReceived().empty());
    EXPECT_FALSE(QFile::exists(path("report.json")));
}

// Ram-run images from a folder of the operator's choice, a GPS image written before
// the firmware, and the library's trace lines kept in a file of their own.
TEST_F(VosselFlashTest, GpsRunWithRamrunImagesFromAnotherFolderAndATraceFile)
{
    ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("ramrun"), QStringLiteral("images")));
    const QString a = startModule();
    const QStringList gpsRun = {"--firmware", "firmware.lod", "--gps", "gps.img", "--json", path("report.json"), a};

    const ProgramRun missing = run(gpsRun);
    EXPECT_EQ(missing.exitCode, 2) << "the ram-run images are not where the tool looks by default";
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no ram-run folder"))) << qPrintable(missing.err);

    const ProgramRun r = run(QStringList{"--ramrun-dir", path("images"), "--trace", path("trace.txt")} + gpsRun);
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    QStringList steps;
    for (const QJsonValue& v : ReadJson(path("report.json"))["ports"].toArray()[0].toObject()["steps"].toArray())
        steps << v.toObject()["name"].toString();
    EXPECT_EQ(steps.mid(0, 7), QStringList({"Open Port", "RAMRUN", "Initial Image", "Send Image Data", "Verify Image",
                                            "Program Image", "Program"}));
    int imagePrograms = 0;
    for (const vsim::ProgrammerLogEntry& e : modules[0]->programmerLog())
        imagePrograms += e.kind == vsim::ProgrammerLogEntry::Command && e.code == FPC_CMD_IMAGE_PROGRAM;
    EXPECT_EQ(imagePrograms, 1);
    ExpectHolds(path("firmware.lod"), FlashBytes(modules[0]->flash()), "firmware");
    EXPECT_TRUE(ReadLines(path("trace.txt")).contains(QStringLiteral("RamRun started ......")))
        << qPrintable(ReadLines(path("trace.txt")).join('\n'));
    EXPECT_FALSE(r.out.contains(QStringLiteral("RamRun started"))) << "trace lines go to the file only";
    EXPECT_FALSE(r.err.contains(QStringLiteral("RamRun started"))) << "trace lines go to the file only";
    const ProgramRun quiet = run(gpsRun.mid(0, gpsRun.size() - 1) + QStringList{"--ramrun-dir", path("images"), a});
    ASSERT_EQ(quiet.exitCode, 0) << qPrintable(quiet.out + quiet.err);
    EXPECT_FALSE(quiet.err.contains(QStringLiteral("RamRun started"))) << "without --trace, no trace lines at all";
}

TEST_F(VosselFlashTest, APortThatDoesNotOpenFailsTheRunButNotTheOthers)
{
    const QString good = startModule();
    const vtest::RefusingTcpPort refusing;
    const QString closed = refusing.name();

    const ProgramRun r = run({"--firmware", "firmware.lod", "--json", path("report.json"), good, closed});

    EXPECT_EQ(r.exitCode, 1);
    const QJsonArray ports = ReadJson(path("report.json"))["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].toObject()["result"].toString(), "passed");
    EXPECT_EQ(ports[1].toObject()["result"].toString(), "failed");
    EXPECT_TRUE(ports[1].toObject()["message"].toString().startsWith("Failed to open port: Connection refused"))
        << qPrintable(ports[1].toObject()["message"].toString());
    EXPECT_EQ(ports[1].toObject()["code"].toInt(), -997);
    EXPECT_EQ(ports[1].toObject()["stepName"].toString(), "Open Port");
    EXPECT_FALSE(ports[0].toObject().contains("cause"));
    const QJsonObject cause = ports[1].toObject()["cause"].toObject();
    EXPECT_EQ(cause["code"].toInt(), -997);
    EXPECT_EQ(cause["text"].toString(), "no device");
    EXPECT_TRUE(cause["address"].isNull());
}

// Every way to call it wrongly exits 2 before a port is touched: a wrong
// command line with the usage line, an input that does not load with one line.
TEST_F(VosselFlashTest, BadArgumentsAndInputsExitTwoBeforeAnyPortIsTouched)
{
    writeFile("junk.lod", "not a lod file\n");
    QFile firmware(path("firmware.lod"));
    ASSERT_TRUE(firmware.open(QIODevice::ReadOnly));
    writeFile("cut.lod", firmware.read(1000));
    const QString port = startModule();
    const struct {
        QStringList args;
        const char* message;
        bool usage;
    } cases[] = {
        {{"--firmware", "firmware.lod"}, "name at least one port", true},
        {{"--firmware"}, "Missing value after '--firmware'", true},
        {{"--speed", "9", port}, "Unknown option 'speed'", true},
        {{"--mode", "sideways", port}, "--mode is download or upgrade, not sideways", true},
        {{"--set", "bogus=1", port}, "bogus is not a setting of cfg/download.ini", true},
        {{"--set", "isCheckCalib=1", port}, "isCheckCalib is not a setting of cfg/download.ini", true},
        {{"--set", "writeMBSN=maybe", port}, "writeMBSN=maybe: the value does not fit the setting", true},
        {{"--set", "writeMBSN", port}, "--set takes KEY=VALUE, not writeMBSN", true},
        {{"--firmware", "firmware.lod", "--set", "lodFname=other.lod", port}, "lodFname is given twice", true},
        {{"--firmware", "firmware.lod", port, port}, "is named twice", true},
        {{"--firmware", "firmware.lod", "--sn", "COM9=ABC", port}, "--sn names COM9, which is not among the ports", true},
        {{"--firmware", "firmware.lod", "--sn", port + "=ABC", port}, "an MBSN, but writeMBSN is 0", true},
        {{"--firmware", "firmware.lod", "--set", "writeMBSN=1", "--set", "MBSNMatch=AB", "--sn",
          port + "=XY345678901234567", port},
         "the MBSN \"XY345678901234567\", which is not exactly 17 letters and digits beginning with AB (maxMBSNlen, "
         "MBSNMatch)",
         true},
        {{"--mode", "upgrade", "--firmware", "firmware.lod", "--sn", port + "=ABC", port},
         "--sn: serial numbers are written in download mode only", true},
        {{"--mode", "upgrade", "--set", "writeMBSN=1", port},
         "writeMBSN is not a setting of cfg/upgrade.ini: serial numbers are written in download mode only", true},
        {{"--firmware", "firmware.lod", "--set", "writeMBSN=1", "--set", "snAutoGen=1", "--sn", port + "=ABC", port},
         "--sn and snAutoGen=1 exclude each other", true},
        {{port}, "no firmware given: name it with --firmware FILE, or as lodFname in cfg/download.ini", false},
        {{"--firmware", "firmware.lod", "--ramrun-dir", "nowhere", port}, "no ram-run folder nowhere in ", false},
        {{"--firmware", "firmware.lod", "--json", "firmware.lod/report.json", port},
         "cannot write the report firmware.lod/report.json", false},
        {{"--firmware", "firmware.lod", "--log", "firmware.lod/run.log", port},
         "cannot write the run log firmware.lod/run.log", false},
        {{"--firmware", "missing.lod", port}, "No firmware file: missing.lod", false},
        {{"--firmware", "firmware.lod", "--set", "isPhaseCheck=1", "--set", "currentStation=ft", port},
         "currentStation ft is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL, RF, FINAL (names are "
         "case-sensitive: did you mean FT?)",
         false},
        {{"--firmware", "cut.lod", port},
         "Can't load cut.lod: line 97: expected a whole 32-bit data word of eight hexadecimal digits", false},
        {{"--firmware", "junk.lod", port}, "Can't load junk.lod", false},
        {{"--firmware", "firmware.lod", "--set", "8955Dnload=0", port}, "8955 and GPS must be enabled at least one!", false},
        {{"--firmware", "firmware.lod", "--gps", "gps.img", "--set", "imageUartID=3", port},
         "Image Uart ID must be 1 or 2!", false},
        {{"--firmware", "firmware.lod", "--gps", "gps.img", "--set", "imagePowerMode=5", port},
         "The GPS power mode is error!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << qPrintable(r.err);
        EXPECT_EQ(r.err.contains(QLatin1String("usage:")), c.usage) << qPrintable(r.err);
    }
    EXPECT_TRUE(modules[0]->wireReceived().empty());
    // A firmware that does not load is also a line of the run log, as in the GUI.
    EXPECT_EQ(run({"--firmware", "junk.lod", "--log", path("run.log"), port}).exitCode, 2);
    EXPECT_EQ(ReadLines(path("run.log")),
              QStringList{"Error: can't load junk.lod: line 1: expected an @ line with the packet's address before the "
                          "data"});
}

// Every run reads the factory block that the station file describes: without
// the file, or with one of another version, no port is touched.
TEST_F(VosselFlashTest, AStationFileWithoutFactoryDataIsRefusedBeforeAnyPortIsTouched)
{
    const QString port = startModule();
    const QString stations = QFileInfo(path("cfg/PhaseCheck.ini")).absoluteFilePath();
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(), "the station file " + stations + " is missing"},
        {"[VERSION]\nMAGIC NUMBER=0xFAC00301\n", "0xFAC00301 in " + stations + " is no version 2 station file"},
    };
    for (const auto& [content, why] : cases) {
        SCOPED_TRACE(qPrintable(why));
        QFile::remove(stations);
        if (!content.isEmpty())
            writeFile("cfg/PhaseCheck.ini", content);
        const ProgramRun r = run({"--firmware", "firmware.lod", "--log", path("run.log"), port});
        EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out + r.err);
        EXPECT_TRUE(r.err.contains("Invalid station setting magic: " + why)) << qPrintable(r.err);
        EXPECT_TRUE(ReadLines(path("run.log")).last().startsWith("Error: Invalid station setting magic: " + why));
    }
    EXPECT_TRUE(modules[0]->wireReceived().empty());
}

// A VOSSEL_USB_SIM left over from an earlier simulator matters only to runs
// that name USB ports: those are refused before any port is touched.
TEST_F(VosselFlashTest, AStaleSimulatedUsbBusIsRefusedOnlyWhenAUsbPortIsNamed)
{
    const QString serial = startModule();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VOSSEL_USB_SIM", path("gone/usb.sock"));
    const auto runWithStaleBus = [&](const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env);
        start(process, args);
        return Finish(process);
    };

    const ProgramRun usb = runWithStaleBus({"--firmware", "firmware.lod", "--set", "useUsb=1", "USB-1-1"});
    EXPECT_EQ(usb.exitCode, 2) << qPrintable(usb.out + usb.err);
    EXPECT_TRUE(usb.err.contains("VOSSEL_USB_SIM names " + path("gone/usb.sock") + ", where no simulated USB bus listens"))
        << qPrintable(usb.err);

    const ProgramRun onSerial = runWithStaleBus({"--firmware", "firmware.lod", serial});
    EXPECT_EQ(onSerial.exitCode, 0) << qPrintable(onSerial.out + onSerial.err);
}

// Two batches started in the same second share the log's default name: the
// second adds to the first's lines. A number out of range is a line of the
// log, the output and the report.
TEST_F(VosselFlashTest, TheRunLogIsAddedToAndNamesEveryNumberUsedInsteadOfTheOneGiven)
{
    const QString port = startModule();
    writeFile("run.log", "a line of an earlier batch\n");
    const ProgramRun r = run({"--firmware", "firmware.lod", "--set", "waitEventTimeout=-1", "--json",
                              path("report.json"), "--log", path("run.log"), port});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    const QString note = QStringLiteral("waitEventTimeout=-1 is outside 100..600000: 100 is used");
    const QStringList log = ReadLines(path("run.log"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "a line of an earlier batch");
    EXPECT_EQ(log.count(note), 1) << qPrintable(log.join('\n'));
    EXPECT_TRUE(r.out.contains(note)) << qPrintable(r.out);
    EXPECT_TRUE(ReadJson(path("report.json"))["notes"].toArray().contains(note));
}

// Ctrl-C, a termination or a hang-up in the middle of programming: every port
// stops, is reported canceled, and the program exits as the signal's end
// (128 + its number). A second Ctrl-C ends the program without waiting, with
// the same report (the ports may have ended by themselves first). The
// modules keep the line's and the flash's real pace, so that programming
// lasts seconds.
struct SignalCase {
    const char* name;
    int signal;
    int requests;
    int exitCode;
};

class VosselFlashSignalTest : public VosselFlashTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(VosselFlashSignalTest, StopsEveryPortAndReportsThemCanceled)
{
    const SignalCase& c = GetParam();
    const QString a = startModule(false, vsim::Timing::Realistic), b = startModule(false, vsim::Timing::Realistic);
    QProcess process;
    start(process, {"--firmware", "firmware.lod", "--json", path("report.json"), "--log", path("run.log"), a, b});
    ASSERT_TRUE(process.waitForStarted());
    for (QDeadlineTimer deadline(ChildWaitMs);
         LogTexts(path("run.log")).count("Program ...") < 2 && !deadline.hasExpired();)
        QThread::msleep(10);
    ASSERT_EQ(LogTexts(path("run.log")).count("Program ..."), 2) << qPrintable(ReadLines(path("run.log")).join('\n'));
    ::kill(static_cast<pid_t>(process.processId()), c.signal);
    if (c.requests == 2) {
        // Sent together, the two would be one signal: the second follows the first's log line.
        for (QDeadlineTimer deadline(ChildWaitMs);
             !LogTexts(path("run.log")).contains("Interrupted: every port is stopped") && !deadline.hasExpired();)
            QThread::msleep(1);
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
    }
    const ProgramRun r = Finish(process);

    EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(r.out + r.err);
    const QJsonArray ports = ReadJson(path("report.json"))["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    for (const QJsonValue& v : ports) {
        EXPECT_EQ(v.toObject()["result"].toString(), "canceled") << qPrintable(r.out);
        EXPECT_EQ(v.toObject()["code"].toInt(), -985);
        EXPECT_EQ(v.toObject()["message"].toString(), ""); // canceled, not "Program failed: canceled"
    }
    // Ended at once, a port may not yet have said which chip it met.
    const QString chip = c.requests == 1 ? QStringLiteral("8809") : QStringLiteral("(8809|-)");
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("%1\\s+%2\\s+Program\\s+canceled")
                                                      .arg(QRegularExpression::escape(a), chip))))
        << qPrintable(r.out);
    const QStringList log = LogTexts(path("run.log"));
    EXPECT_TRUE(log.contains("Interrupted: every port is stopped")) << qPrintable(log.join('\n'));
    if (c.requests == 1) {
        EXPECT_TRUE(log.contains("Close port " + a));
        EXPECT_TRUE(log.contains("Close port " + b));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, VosselFlashSignalTest,
    ::testing::Values(SignalCase{"CtrlC", SIGINT, 1, 130}, SignalCase{"Termination", SIGTERM, 1, 143},
                      SignalCase{"HangUp", SIGHUP, 1, 129}, SignalCase{"CtrlCTwice", SIGINT, 2, 130}),
    [](const auto& info) { return std::string(info.param.name); });

// Ports still waiting for their start delay end canceled at once.
TEST_F(VosselFlashTest, CtrlCDuringTheStartDelayCancelsWithoutOpeningAPort)
{
    const QString a = startModule();
    QProcess process;
    start(process, {"--firmware", "firmware.lod", "--set", "startDelay=60000", "--json", path("report.json"), a});
    ASSERT_TRUE(process.waitForReadyRead(ChildWaitMs)) << qPrintable(process.readAllStandardError()); // the first line comes once the inputs are loaded
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const ProgramRun r = Finish(process);

    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(ReadJson(path("report.json"))["ports"].toArray()[0].toObject()["result"].toString(), "canceled");
    EXPECT_TRUE(modules[0]->wireReceived().empty());
}

// vossel-sim serves four modules on its simulated USB bus; vossel-flash writes all
// four; the flash files the simulator saves at exit hold the image.
TEST_F(VosselFlashTest, WritesTheUsbModulesOfTheSimulator)
{
    const QString portDir = path("ports");
    QProcess sim;
    sim.start(QStringLiteral(VOSSEL_SIM_PROGRAM), {"--usb", "--ports", "4", "--timing", "fast", "--port-dir", portDir,
                                                  "--flash-file", path("flash-%n.bin")});
    QString banner;
    while (!banner.contains(QStringLiteral("ready\n")) && sim.waitForReadyRead(ChildWaitMs))
        banner += QString::fromUtf8(sim.readAllStandardOutput());
    ASSERT_TRUE(banner.contains(QStringLiteral("port USB-1-4\n"))) << qPrintable(banner);

    QProcess flash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VOSSEL_USB_SIM", QDir(portDir).filePath(QStringLiteral("usb.sock")));
    flash.setProcessEnvironment(env);
    start(flash, {"--firmware", "firmware.lod", "--set", "useUsb=1", "--set", "useCom=0", "USB-1-1", "USB-1-2", "USB-1-3", "USB-1-4"});
    const ProgramRun r = Finish(flash);
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(ChildWaitMs));
    ASSERT_EQ(sim.exitCode(), 0) << qPrintable(QString::fromUtf8(sim.readAll()));

    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        QFile saved(path("flash-%1.bin").replace("%1", QString::number(n)));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        ExpectHolds(path("firmware.lod"), saved.readAll(), "firmware");
    }
}


// ---------------------------------------------------------------------------
// Unit records

// The records of the work directory's journal, oldest first, with their steps.
QList<UnitRecord> JournalRecords(const QString& workDir)
{
    UnitStore store(SqlDialect::Sqlite);
    QString error;
    EXPECT_TRUE(store.openJournal(QDir(workDir).filePath(QStringLiteral("db/units.sqlite")), &error)) << qPrintable(error);
    bool ok = false;
    QList<UnitRecord> records;
    for (const UnitRecord& r : store.select({}, &ok)) {
        UnitRecord whole;
        EXPECT_TRUE(store.find(r.id, whole));
        records << whole;
    }
    EXPECT_TRUE(ok) << qPrintable(store.lastError());
    return records;
}

TEST_F(VosselFlashTest, EveryRunLeavesOneUnitRecordThatTheReportNames)
{
    const QString good = startModule();
    const QString closed = QStringLiteral("127.0.0.1:1");

    const ProgramRun r = run({"--firmware", "firmware.lod", "--cfp", "audio.cfp", "--set", "writeMBSN=1", "--sn",
                              good + "=ABCDEFGHJK1234567", "--sn", closed + "=ABCDEFGHJK7654321", "--station",
                              "LINE1-A", "--json", path("report.json"), good, closed});

    ASSERT_EQ(r.exitCode, 1) << qPrintable(r.out + r.err);
    const QJsonArray ports = ReadJson(path("report.json"))["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    const QList<UnitRecord> records = JournalRecords(dir.path());
    ASSERT_EQ(records.size(), 2);
    QHash<QString, UnitRecord> byId;
    for (const UnitRecord& u : records)
        byId.insert(u.id, u);
    const UnitRecord passed = byId.value(ports[0].toObject()["record"].toString());
    const UnitRecord failed = byId.value(ports[1].toObject()["record"].toString());

    EXPECT_EQ(passed.station, "LINE1-A");
    EXPECT_EQ(passed.port, good);
    EXPECT_EQ(passed.mode, "download");
    EXPECT_EQ(passed.result, "passed");
    EXPECT_EQ(passed.chipId, QStringLiteral("0x%1").arg(samples::ChipIdOf(vsim::ChipFamily::Chip8809), 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"));
    EXPECT_EQ(passed.mbsn, "ABCDEFGHJK1234567");
    EXPECT_TRUE(passed.mbsnBefore.isEmpty()) << "a new module carries no block";
    EXPECT_EQ(passed.firmwareSha256, FileSha256(path("firmware.lod")));
    EXPECT_EQ(passed.cfpSha256, FileSha256(path("audio.cfp")));
    EXPECT_LE(passed.startedAt, passed.finishedAt);
    QStringList steps;
    for (const UnitStep& s : passed.steps)
        steps << s.name;
    EXPECT_EQ(steps, QStringList({"Open Port", "RAMRUN", "Program", "Verify", "Audio Data", "Init Factory Data",
                                  "Write SN", "Update Factory Data"}));

    EXPECT_EQ(failed.result, "failed");
    EXPECT_EQ(failed.code, -997);
    EXPECT_TRUE(failed.message.startsWith("Failed to open port")) << qPrintable(failed.message);
    EXPECT_EQ(failed.step, 1);
    EXPECT_TRUE(failed.mbsn.isEmpty());
}

// A typed number that a passed unit owns goes to no other unit; the same
// unit may get it again (rework).
TEST_F(VosselFlashTest, ANumberAnotherPassedUnitOwnsIsRefusedUnlessTheModuleCarriesIt)
{
    const QString first = startModule(), second = startModule();
    const QStringList common = {"--firmware", "firmware.lod", "--set", "writeMBSN=1", "--json", path("report.json")};
    ASSERT_EQ(run(common + QStringList{"--sn", first + "=ABCDEFGHJK1234567", first}).exitCode, 0);

    const ProgramRun refused = run(common + QStringList{"--sn", second + "=ABCDEFGHJK1234567", second});
    EXPECT_EQ(refused.exitCode, 2) << qPrintable(refused.out + refused.err);
    const QJsonObject port = ReadJson(path("report.json"))["ports"].toArray()[0].toObject();
    EXPECT_TRUE(port["message"].toString().startsWith("MBSN ABCDEFGHJK1234567 belongs to another unit"))
        << qPrintable(port["message"].toString());
    EXPECT_TRUE(port["refused"].toBool());
    EXPECT_EQ(port["record"].toString(), "");
    EXPECT_FALSE(FactoryBlockView(FlashBytes(modules[1]->flash()), FactoryBase).isValid()) << "nothing was written";
    EXPECT_EQ(JournalRecords(dir.path()).size(), 1);

    const ProgramRun rework = run(common + QStringList{"--sn", first + "=ABCDEFGHJK1234567", first});
    EXPECT_EQ(rework.exitCode, 0) << qPrintable(rework.out + rework.err);
    EXPECT_EQ(JournalRecords(dir.path()).size(), 2);
}

// Generated numbers are reserved: one that is taken already (another day, a
// wrap of the rightmost digits) is never given again.
TEST_F(VosselFlashTest, GeneratedNumbersSkipEveryReservedOneAndRunOutWithARefusal)
{
    {
        UnitStore store(SqlDialect::Sqlite);
        QString error;
        ASSERT_TRUE(store.openJournal(path("db/units.sqlite"), &error)) << qPrintable(error);
        for (int n = 0; n < 100; ++n) {
            if (n != 17 && n != 58) {
                ASSERT_EQ(store.reserve("mbsn", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')), "earlier"),
                          Reservation::Reserved);
            }
        }
    }
    const QString a = startModule(), b = startModule(), c = startModule();
    const ProgramRun r = run({"--firmware", "firmware.lod", "--set", "writeMBSN=1", "--set", "snAutoGen=1", "--set",
                              "maxMBSNlen=2", "--json", path("report.json"), a, b, c});

    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out + r.err);
    const QJsonArray ports = ReadJson(path("report.json"))["ports"].toArray();
    QStringList given;
    int refused = 0;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject port = ports[i].toObject();
        if (port["refused"].toBool()) {
            ++refused;
            EXPECT_TRUE(port["message"].toString().contains("no free MBSN")) << qPrintable(port["message"].toString());
            EXPECT_TRUE(modules[i]->wireReceived().empty());
            continue;
        }
        EXPECT_EQ(port["result"].toString(), "passed");
        given << FactoryBlockView(FlashBytes(modules[i]->flash()), FactoryBase).mbsn();
    }
    EXPECT_EQ(refused, 1);
    given.sort();
    EXPECT_EQ(given, QStringList({"17", "58"}));
}

struct BadJournalCase {
    const char* name;
    bool locked; // else a file that is no database
};

class VosselFlashJournalTest : public VosselFlashTest, public ::testing::WithParamInterface<BadJournalCase> {};

TEST_P(VosselFlashJournalTest, AJournalThatCannotBeWrittenStopsTheBatchBeforeAnyPortIsTouched)
{
    const QString a = startModule();
    std::unique_ptr<UnitStore> holder;
    if (GetParam().locked) {
        holder = std::make_unique<UnitStore>(SqlDialect::Sqlite);
        QString error;
        ASSERT_TRUE(holder->openJournal(path("db/units.sqlite"), &error)) << qPrintable(error);
        ASSERT_TRUE(holder->begin());
        ASSERT_EQ(holder->reserve("mbsn", "1", "holder"), Reservation::Reserved);
    } else {
        ASSERT_TRUE(QDir().mkpath(path("db")));
        writeFile("db/units.sqlite", QByteArray(4096, 'x'));
    }

    const ProgramRun r = run({"--firmware", "firmware.lod", "--json", path("report.json"), a});

    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out + r.err);
    EXPECT_TRUE(r.err.contains("the unit journal db/units.sqlite cannot be used")) << qPrintable(r.err);
    EXPECT_TRUE(modules[0]->wireReceived().empty());
    EXPECT_FALSE(QFile::exists(path("report.json")));
}

INSTANTIATE_TEST_SUITE_P(Journals, VosselFlashJournalTest,
                         ::testing::Values(BadJournalCase{"Locked", true}, BadJournalCase{"NoDatabase", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ids of the records a line database holds, oldest first.
QStringList LineRecordIds(const QString& url)
{
    UnitStore store(SqlDialect::Postgres);
    DatabaseUrl line;
    QString error;
    EXPECT_TRUE(DatabaseUrl::Parse(url, line, &error) && store.openLine(line, &error)) << qPrintable(error);
    return RecordIds(store);
}

// Whether the program has made its tables in the line: it is connected.
bool LineHasTables(const QString& url)
{
    const QString name = QStringLiteral("line-probe");
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        DatabaseUrl line;
        DatabaseUrl::Parse(url, line, nullptr);
        line.apply(db);
        QSqlQuery query(db);
        made = db.open() &&
               query.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_name = 'units'")) &&
               query.next();
    }
    QSqlDatabase::removeDatabase(name);
    return made;
}

// The line goes away while the ports wait out their start delay: the batch
// passes on the journal alone, and the next start of a front end forwards what
// the line missed, once.
TEST_F(VosselFlashTest, ALineStoppedMidBatchGetsTheBatchsRecordsOnceWhenItAnswersAgain)
{
    PostgresCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << qPrintable(error);
    ASSERT_TRUE(cluster.createDatabase(QStringLiteral("units"), &error)) << qPrintable(error);
    const QString url = cluster.url(QStringLiteral("units"));
    const QString a = startModule(), b = startModule();
    QProcess process;
    start(process, {"--firmware", "firmware.lod", "--db", url, "--set", "startDelay=3000", a, b});
    ASSERT_TRUE(process.waitForStarted());
    QDeadlineTimer connected(ChildWaitMs);
    while (!LineHasTables(url) && !connected.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(connected.hasExpired()) << "the program never reached the line";
    ASSERT_TRUE(cluster.stop(&error)) << qPrintable(error);

    const ProgramRun r = Finish(process);
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    ASSERT_EQ(JournalRecords(dir.path()).size(), 2);

    ASSERT_TRUE(cluster.restart(&error)) << qPrintable(error);
    const QString c = startModule();
    const ProgramRun next = run({"--firmware", "firmware.lod", "--db", url, c});
    ASSERT_EQ(next.exitCode, 0) << qPrintable(next.out + next.err);
    QStringList journalled;
    for (const UnitRecord& u : JournalRecords(dir.path()))
        journalled << u.id;
    QStringList inLine = LineRecordIds(url);
    journalled.sort();
    inLine.sort();
    EXPECT_EQ(inLine, journalled) << "every record once, none twice";
}

// A record is written when its run ends: a process killed mid-batch leaves
// every finished unit recorded once and the interrupted ones not at all (the
// next run of those modules records them).
// Whether a line of the run log ends with `text` (lines carry their time and port first).
bool LogHasLine(const QStringList& log, const QString& text)
{
    for (const QString& line : log)
        if (line.endsWith(text))
            return true;
    return false;
}

TEST_F(VosselFlashTest, AKilledBatchLeavesEveryFinishedUnitRecordedOnceAndNoneOfTheInterrupted)
{
    const QString fastA = startModule(), fastB = startModule();
    const QString slow = startModule(false, vsim::Timing::Realistic);
    QProcess process;
    start(process, {"--firmware", "firmware.lod", "--log", path("run.log"), fastA, fastB, slow});
    ASSERT_TRUE(process.waitForStarted());
    // The two fast ports are recorded and the slow one programs.
    bool ready = false;
    for (int i = 0; i < 3000 && !ready; ++i) {
        QThread::msleep(10);
        ready = LogHasLine(ReadLines(path("run.log")), "Close port " + fastB) &&
                LogHasLine(ReadLines(path("run.log")), "Close port " + fastA) &&
                QFile::exists(path("db/units.sqlite")) && JournalRecords(dir.path()).size() == 2;
    }
    ASSERT_TRUE(ready) << qPrintable(ReadLines(path("run.log")).join('\n'));
    ASSERT_FALSE(LogHasLine(ReadLines(path("run.log")), "Close port " + slow)) << "the slow port finished too early";
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished();

    const QList<UnitRecord> records = JournalRecords(dir.path());
    ASSERT_EQ(records.size(), 2);
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_EQ(QSet<QString>({records[0].port, records[1].port}), QSet<QString>({fastA, fastB}));
    // The journal takes the next batch as if nothing happened.
    const QString again = startModule();
    EXPECT_EQ(run({"--firmware", "firmware.lod", again}).exitCode, 0);
    EXPECT_EQ(JournalRecords(dir.path()).size(), 3);
}

} // namespace

// The vossel-flash program end to end: real simulated modules on
// pseudo-terminals and behind debug-host servers, the program as a separate
// process, its exit code, summary table and JSON report.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "image/chip_info.h"
#include "image/lod_data.h"
#include "sim/sim_module.h"
#include "tools/sample_data.h"

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun RunFlash(const QStringList& args, const QString& workDir)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(QStringLiteral(VOSSEL_FLASH_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

class VosselFlashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(samples::WriteSamples(dir.path(), samples::SampleOptions{}, &error)) << qPrintable(error);
    }

    // On a terminal, or as a debug-host server when `tcp`.
    QString startModule(bool tcp = false)
    {
        vsim::ModuleOptions options;
        if (tcp)
            options.tcpPort = 0;
        modules.push_back(std::make_unique<vsim::Module>(options));
        std::string error;
        EXPECT_TRUE(modules.back()->start(&error)) << error;
        return QString::fromStdString(modules.back()->portPath());
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<vsim::Module>> modules;
};

} // namespace

TEST_F(VosselFlashTest, WritesEveryPortAndReportsIt)
{
    const QString a = startModule(), b = startModule(true);
    const QString json = dir.filePath(QStringLiteral("report.json"));

    const ProgramRun run = RunFlash({QStringLiteral("--firmware"), QStringLiteral("firmware.lod"), QStringLiteral("--json"), json, a, b},
                             dir.path());

    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\\n%1\\s+8809\\s+\\d+\\s+[\\d.]+ s\\s+[\\d.]+ KiB/s\\s+passed")
                                                       .arg(QRegularExpression::escape(a)))))
        << qPrintable(run.out);
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(report[QStringLiteral("passed")].toBool());
    const QJsonArray ports = report[QStringLiteral("ports")].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[1].toObject()[QStringLiteral("port")].toString(), b);
    EXPECT_EQ(ports[1].toObject()[QStringLiteral("result")].toString(), QStringLiteral("passed"));

    LodData firmware;
    ASSERT_TRUE(firmware.load(dir.filePath(QStringLiteral("firmware.lod"))));
    firmware.mergeForFlash();
    for (const auto& module : modules) {
        const std::vector<std::uint8_t> flash = module->flash();
        for (const LodPacket* p : firmware.packets()) {
            const unsigned int offset = ChipInfo::flashOffset(p->baseAddress);
            for (qsizetype w = 0; w < p->data.size(); w += 97)
                ASSERT_EQ(flash[offset + 4 * w], p->data[w] & 0xFF) << offset + 4 * w;
        }
    }
}

// vossel-sim serves four modules on its simulated USB bus; vossel-flash writes all
// four; the flash files the simulator saves at exit hold the image.
TEST_F(VosselFlashTest, WritesTheUsbModulesOfTheSimulator)
{
    const QString portDir = dir.filePath(QStringLiteral("ports"));
    QProcess sim;
    sim.start(QStringLiteral(VOSSEL_SIM_PROGRAM),
              {QStringLiteral("--usb"), QStringLiteral("--ports"), QStringLiteral("4"), QStringLiteral("--timing"),
               QStringLiteral("fast"), QStringLiteral("--port-dir"), portDir, QStringLiteral("--flash-file"),
               dir.filePath(QStringLiteral("flash-%n.bin"))});
    QString banner;
    while (!banner.contains(QStringLiteral("ready\n")) && sim.waitForReadyRead(10000))
        banner += QString::fromUtf8(sim.readAllStandardOutput());
    ASSERT_TRUE(banner.contains(QStringLiteral("port USB-1-4\n"))) << qPrintable(banner);

    qputenv("VOSSEL_USB_SIM", QDir(portDir).filePath(QStringLiteral("usb.sock")).toLocal8Bit());
    const ProgramRun run = RunFlash({QStringLiteral("--firmware"), QStringLiteral("firmware.lod"), QStringLiteral("USB-1-1"),
                                     QStringLiteral("USB-1-2"), QStringLiteral("USB-1-3"), QStringLiteral("USB-1-4")},
                                    dir.path());
    qunsetenv("VOSSEL_USB_SIM");
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out + run.err);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    ASSERT_EQ(sim.exitCode(), 0) << qPrintable(QString::fromUtf8(sim.readAll()));

    LodData firmware;
    ASSERT_TRUE(firmware.load(dir.filePath(QStringLiteral("firmware.lod"))));
    firmware.mergeForFlash();
    for (int n = 1; n <= 4; ++n) {
        QFile saved(dir.filePath(QStringLiteral("flash-%1.bin").arg(n)));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << n;
        const QByteArray flash = saved.readAll();
        for (const LodPacket* p : firmware.packets()) {
            const unsigned int offset = ChipInfo::flashOffset(p->baseAddress);
            const QByteArray bytes(reinterpret_cast<const char*>(p->data.constData()), p->size()); // little-endian
            ASSERT_EQ(flash.mid(offset, p->size()), bytes) << "module " << n << " offset " << offset;
        }
    }
}

TEST_F(VosselFlashTest, OneBadPortFailsTheRunButNotTheOthers)
{
    const QString good = startModule();
    const QString missing = dir.filePath(QStringLiteral("no-such-port"));
    const QString json = dir.filePath(QStringLiteral("report.json"));

    const ProgramRun run = RunFlash({QStringLiteral("--firmware"), QStringLiteral("firmware.lod"), QStringLiteral("--json"), json,
                              good, missing},
                             dir.path());

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Failed to open port %1: No such file or directory").arg(missing)))
        << qPrintable(run.out);
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray ports = QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("ports")].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].toObject()[QStringLiteral("result")].toString(), QStringLiteral("passed"));
    EXPECT_EQ(ports[1].toObject()[QStringLiteral("result")].toString(), QStringLiteral("failed"));
}

TEST_F(VosselFlashTest, BadInvocationsExplainThemselves)
{
    QFile junk(dir.filePath(QStringLiteral("junk.lod")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a lod file\n");
    junk.close();
    // A wrong command line shows the usage; a file that cannot be used is one line.
    const struct {
        QStringList args;
        const char* message;
        bool usage;
    } cases[] = {
        {{QStringLiteral("COM1")}, "--firmware FILE is required", true},
        {{QStringLiteral("--firmware"), QStringLiteral("firmware.lod")}, "name at least one port", true},
        {{QStringLiteral("--firmware")}, "option --firmware needs a value", true},
        {{QStringLiteral("--speed"), QStringLiteral("9"), QStringLiteral("COM1")}, "unknown option --speed", true},
        {{QStringLiteral("--firmware"), QStringLiteral("missing.lod"), QStringLiteral("COM1")}, "cannot read the firmware file missing.lod", false},
        {{QStringLiteral("--firmware"), QStringLiteral("junk.lod"), QStringLiteral("COM1")},
         "junk.lod is not a valid LOD firmware image: line 1: expected an @ line with the packet's address before the data", false},
        {{QStringLiteral("--firmware"), QStringLiteral("firmware.lod"), QStringLiteral("COM1"), QStringLiteral("COM1")}, "port COM1 is named twice", true},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunFlash(c.args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << qPrintable(run.err);
        EXPECT_EQ(run.err.contains(QLatin1String("usage:")), c.usage) << qPrintable(run.err);
        if (!c.usage) {
            EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << qPrintable(run.err);
        }
    }
}

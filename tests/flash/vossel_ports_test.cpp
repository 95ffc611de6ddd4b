// The vossel-ports program as a separate process, over pseudo-terminals
// published in a port directory, and a USB device tree that the test writes; the
// system's own ports are skipped.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <thread>
#include <unistd.h>

#include "link/serial_device.h"
#include "tests/support/memory_target.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_state.h"

namespace {

// The outcome of one program run; run() stores -1 in exitCode when the process did not exit
// normally, so a crash can never read as exit code 0.
struct PortsRun {
    int exitCode = -1;
    QString out;
};

// Each test gets a fresh port directory holding three links to pseudo-terminal slaves and an empty
// USB tree. skips holds the extra arguments that hide every other port the program would find.
class VosselPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The links are made in the order COM10, COM2, COM1 rather than sorted, so the listing
        // test shows that the program orders them itself. ptys keeps that same order, which makes
        // ptys[1] the terminal behind COM2. Each PtyPair is owned by ptys before its slave path is
        // linked.
        for (const char* name : {"COM10", "COM2", "COM1"})
            ASSERT_EQ(::symlink(ptys.emplace_back(std::make_unique<vtest::PtyPair>())->slavePath().c_str(),
                                dir.filePath(name).toLocal8Bit().constData()),
                      0);
        // The system's own ports, as the program will see them, stay out of the runs.
        const vtest::ScopedEnv portDirs("VOSSEL_PORT_DIRS", dir.path().toLocal8Bit());
        // The scan runs in this process while VOSSEL_PORT_DIRS points at the test's directory, and
        // only for as long as portDirs lives. Every name that does not start with COM becomes a
        // "--skip" pair, which run() adds to each invocation.
        for (const QString& name : SerialDeviceScan())
            if (!name.startsWith(QLatin1String("COM")))
                skips << QStringLiteral("--skip") << name;
    }

    // Starts the program once with the test's port directory and USB tree. The test's own
    // arguments come first and the skips follow. It waits up to 30 seconds and reads stdout only
    // after the process has ended.
    PortsRun run(QStringList args)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VOSSEL_PORT_DIRS"), dir.path());
        environment.insert(QStringLiteral("VOSSEL_USB_SYSFS"), usbTree.path());
        // Removed so that a value of it inherited from the caller's environment does not reach the
        // program.
        environment.remove(QStringLiteral("VOSSEL_USB_SIM"));
        process.setProcessEnvironment(environment);
        // VOSSEL_PORTS_PROGRAM is a string macro naming the program to start.
        process.start(QStringLiteral(VOSSEL_PORTS_PROGRAM), args + skips);
        EXPECT_TRUE(process.waitForFinished(30000));
        // When the process did not exit normally, -1 is reported whatever exitCode() holds.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput())};
    }

    // A USB device below the tree's root, with the attribute files the kernel writes.
    void usbDevice(const QString& path, const char* vendor, const char* product)
    {
        // path is relative to the tree's root, e.g. "usb2/2-4"; mkpath also creates any missing
        // parents.
        const QString d = usbTree.filePath(path);
        ASSERT_TRUE(QDir().mkpath(d));
        // Every device gets the same bus and device numbers, so the devices differ only in their
        // path and their vendor and product ids.
        const std::pair<const char*, const char*> attributes[] = {
            {"idVendor", vendor}, {"idProduct", product}, {"busnum", "2"}, {"devnum", "5"}};
        for (const auto& [name, text] : attributes) {
            QFile f(d + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Each value ends in a newline, as a kernel attribute file does. f is closed when it
            // leaves scope at the end of each iteration.
            f.write(QByteArray(text) + "\n");
        }
    }

    QTemporaryDir dir;
    QTemporaryDir usbTree; // empty unless a test puts devices there
    std::vector<std::unique_ptr<vtest::PtyPair>> ptys; // COM10, COM2, COM1
    // Filled in SetUp with "--skip", name pairs.
    QStringList skips;
};

// Numeric order puts COM10 last; plain text order would have put it before COM2.
TEST_F(VosselPortsTest, ListsThePortsInNaturalOrder)
{
    const PortsRun r = run({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("COM1\nCOM2\nCOM10\n"));
}

TEST_F(VosselPortsTest, ProbeKeepsTheAnsweringPortsAndJsonGivesTheirKind)
{
    // While the program probes, this thread answers as a memory target on the pair behind COM2. It
    // is joined before the output is checked, so ServeMemory has returned by then.
    std::thread target([this] {
        vtest::TargetEnd end(*ptys[1]); // COM2
        vtest::MemoryModel memory;
        vtest::ServeMemory(end, memory, 5000);
    });
    const PortsRun r = run({QStringLiteral("--probe"), QStringLiteral("--json")});
    target.join();
    EXPECT_EQ(r.exitCode, 0);
    const QJsonArray ports = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // Only COM2 answered, so probing drops COM1 and COM10. On a failure the raw output is printed.
    ASSERT_EQ(ports.size(), 1) << qPrintable(r.out);
    EXPECT_EQ(ports[0].toObject()[QStringLiteral("name")].toString(), QStringLiteral("COM2"));
    EXPECT_EQ(ports[0].toObject()[QStringLiteral("kind")].toString(), QStringLiteral("serial"));
}

TEST_F(VosselPortsTest, UsbAddsTheConfiguredModulesAfterTheSerialPorts)
{
    // The bus directory comes first, and the devices sit below it.
    ASSERT_TRUE(QDir().mkpath(usbTree.filePath(QStringLiteral("usb2"))));
    usbDevice(QStringLiteral("usb2/2-4"), "1e04", "0904");        // a module, libusb-1.0 id
    usbDevice(QStringLiteral("usb2/2-3"), "1e04", "0900");        // a module, libusb-0.1 id
    // Vendor 046d is not a configured module, so this device never appears in any listing.
    usbDevice(QStringLiteral("usb2/2-1"), "046d", "c52b");        // some other device
    // Without --usb the output is the same as with no USB tree.
    EXPECT_EQ(run({}).out, QStringLiteral("COM1\nCOM2\nCOM10\n")) << "USB only when asked for";

    // --skip takes USB names too: "USB-2-3" is left out, and only the module at 2-4 is listed
    // after the serial ports.
    const PortsRun lines = run({QStringLiteral("--usb"), QStringLiteral("--skip"), QStringLiteral("USB-2-3")});
    EXPECT_EQ(lines.exitCode, 0);
    EXPECT_EQ(lines.out, QStringLiteral("COM1\nCOM2\nCOM10\nUSB-2-4\n"));

    const PortsRun json = run({QStringLiteral("--usb"), QStringLiteral("--json")});
    const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // The result is three serial ports and then two modules. USB-2-3 comes before USB-2-4 even
    // though 2-4 was written first.
    ASSERT_EQ(ports.size(), 5) << qPrintable(json.out);
    EXPECT_EQ(ports[3].toObject()[QStringLiteral("name")].toString(), QStringLiteral("USB-2-3"));
    EXPECT_EQ(ports[4].toObject()[QStringLiteral("name")].toString(), QStringLiteral("USB-2-4"));
    EXPECT_EQ(ports[4].toObject()[QStringLiteral("kind")].toString(), QStringLiteral("usb"));
}

// Every COM port is skipped and the tree holds no device, so the JSON output is an empty array and
// the exit code is still 0.
TEST_F(VosselPortsTest, NothingFoundIsNoFailure)
{
    const PortsRun r = run({QStringLiteral("--skip"), QStringLiteral("COM1"), QStringLiteral("--skip"),
                            QStringLiteral("COM2"), QStringLiteral("--skip"), QStringLiteral("COM10"),
                            QStringLiteral("--usb"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(r.out.toUtf8()).array().isEmpty()) << qPrintable(r.out);
}

TEST_F(VosselPortsTest, AStrayArgumentIsRefused)
{
    // A bare port name is not an accepted argument, and the program exits with 2.
    EXPECT_EQ(run({QStringLiteral("COM1")}).exitCode, 2);
}

} // namespace

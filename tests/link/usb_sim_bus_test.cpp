// The USB monitor devices over vossel-sim's simulated bus: the library's real
// devices, local connection, loader and programmer on one side, simulated
// modules on a local socket on the other.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tests/support/programmer_session.h"
#include "image/chip_info.h"
#include "image/flash_program.h"
#include "image/lod_data.h"
#include "image/ram_run.h"
#include "link/local_connection.h"
#include "link/memory_access.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"
#include "link/usb_device_registry.h"
#include "link/usb_monitor_device.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#include "tools/flash_image_match.h"
#include "tools/sample_data.h"
#include "tests/support/scoped_state.h"

namespace {

// The libusb-0.1 id of the default port settings. A module plugged without an id gets the
// libusb-1.0 one, 0x1E040904, as the scan test reads back.
constexpr unsigned int Libusb0Id = 0x1E040900;
// restartChip writes this value to this internal register. The reopen tests then see the module
// leave the bus and come back in state BootRom.
constexpr unsigned int H2pStatusRegister = 5;
constexpr unsigned char H2pUsbEnter = 0xEE;

class SimulatedUsbBus : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        std::string error;
        // The bus listens on a socket inside the temporary directory, so every test gets a fresh
        // bus of its own.
        bus = vsim::UsbBus::create(dir.filePath("usb.sock").toStdString(), &error);
        ASSERT_TRUE(bus) << error;
        // VOSSEL_USB_SIM names the bus's socket, and it is set only once the bus exists. The
        // monitor devices, the scan and the factory in these tests then reach the simulated
        // modules.
        usbSim.emplace("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
    }
    // Frees in dependency order. The connection also holds the device, so the device goes only
    // after both resets. The modules leave the bus before the bus itself goes.
    void TearDown() override
    {
        connection.reset();
        device.reset();
        modules.clear();
        bus.reset();
    }

    // Plugs a module at the given port path, by default {1}, which the library names "USB-1-1".
    // The reference stays valid as more modules are added because the vector holds pointers, not
    // the modules themselves.
    vsim::Module& plug(vsim::ModuleOptions options = {}, std::vector<std::uint8_t> ports = {1})
    {
        options.usb.bus = bus.get();
        options.usb.ports = std::move(ports);
        modules.push_back(std::make_unique<vsim::Module>(options));
        std::string error;
        // A failed start is only an EXPECT, so the caller still gets its module and the test
        // reports the error text.
        EXPECT_TRUE(modules.back()->start(&error)) << error;
        return *modules.back();
    }

    // Opens the libusb-1.0 device at the port under a local connection.
    void connect(const QString& port = "USB-1-1")
    {
        device = std::make_shared<Usb1MonitorDevice>();
        ASSERT_EQ(device->open(port), 0);
        // The connection shares the device with the fixture, so tests can call the device directly
        // next to the connection.
        connection = std::make_unique<LocalConnection>(device);
    }

    // The chip restarts into its boot ROM's USB monitor: the device leaves the bus.
    void restartChip()
    {
        ASSERT_EQ(connection->writeInternal8(H2pStatusRegister, H2pUsbEnter, DEFAULT_TIMEOUT), 0);
    }

    // Reads the chip id register with a 1000 ms timeout and returns the connection's code. id is
    // meaningful only when the code is 0.
    int readChipId(unsigned int& id) { return connection->read32(ChipInfo::CHIP_ID_REG(), id, 1000); }

    QTemporaryDir dir;
    std::unique_ptr<vsim::UsbBus> bus;
    std::optional<vtest::ScopedEnv> usbSim;
    std::vector<std::unique_ptr<vsim::Module>> modules;
    std::shared_ptr<UsbMonitorDevice> device;
    std::unique_ptr<LocalConnection> connection;
};

TEST_F(SimulatedUsbBus, ScanListsTheModulesByTheirPlaceOnTheBus)
{
    plug({}, {2});
    plug({}, {1});
    vsim::ModuleOptions other;
    other.usb.id = 0x12345678; // configured for neither library
    plug(other, {3});
    // The list follows the order of plugging here, port 2 before port 1, and leaves out the module
    // whose id neither library is configured for.
    EXPECT_EQ(UsbDeviceScan(), (QStringList{"USB-1-2", "USB-1-1"}));

    // A hub at port 4 lets a module sit at path {4, 1}, named with its ports joined by a dot.
    bus->addHub({4});
    plug({}, {4, 1});
    EXPECT_EQ(UsbDeviceScan(), (QStringList{"USB-1-2", "USB-1-1", "USB-1-4.1"}));
    // The module was plugged without an id, so it carries the default libusb-1.0 id.
    EXPECT_EQ(UsbDeviceRegistry::instance()->deviceIdOf("USB-1-4.1"), 0x1E040904u);
}

TEST_F(SimulatedUsbBus, FramesCrossTheBulkPipesWithoutEscaping)
{
    vsim::Module& module = plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(device->connectionMode(), unsigned(CONNECTION_USB | CONNECTION_LIBUSB1));
    unsigned int id = 0;
    ASSERT_EQ(readChipId(id), 0);
    EXPECT_TRUE(ChipInfo::Is8809(id));
    // Clears the logs so that only the two requests below are compared.
    module.clearWireLogs();
    ASSERT_EQ(connection->write32(0x12345678, 0x11223344, DEFAULT_TIMEOUT), 0);
    ASSERT_EQ(readChipId(id), 0);
    // The module must receive exactly these two frames back to back, so any byte added on the way,
    // as escaping would add, fails the comparison.
    const std::vector<std::uint8_t> write = {0xAD, 0x00, 0x0A, 0xFF, 0x82, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x31};
    const std::vector<std::uint8_t> read = {0xAD, 0x00, 0x07, 0xFF, 0x02, 0x00, 0x40, 0xA2, 0x01, 0x80, 0x9E};
    std::vector<std::uint8_t> expected = write;
    expected.insert(expected.end(), read.begin(), read.end());
    EXPECT_EQ(module.wireReceived(), expected);
}

TEST_F(SimulatedUsbBus, ClosedDevicesAndBadNamesGiveTheirCodes)
{
    plug();
    Usb1MonitorDevice usb1;
    Usb0MonitorDevice usb0;
    std::vector<unsigned char> frame{0xAD, 0x00, 0x01, 0xFF, 0xFF};
    // Both device classes are expected to answer alike when closed and when given a name the
    // parser rejects.
    for (UsbMonitorDevice* d : {static_cast<UsbMonitorDevice*>(&usb1), static_cast<UsbMonitorDevice*>(&usb0)}) {
        EXPECT_EQ(d->sendPacket(frame, DEFAULT_TIMEOUT), TARGET_ERR_NO_DEVICE);
        EXPECT_EQ(d->receivePacket(frame, 10), TARGET_ERR_NO_DEVICE);
        // The empty name, a bus without ports and a long form missing its interface are all parser
        // rejects, and each gives TARGET_ERR_PARAM.
        EXPECT_EQ(d->open(""), TARGET_ERR_PARAM);
        EXPECT_EQ(d->open("USB-1"), TARGET_ERR_PARAM);
        EXPECT_EQ(d->open("USB-1-2:1"), TARGET_ERR_PARAM);
        // Closing a device that was never opened still returns 0.
        EXPECT_EQ(d->close(), 0);
    }
    EXPECT_EQ(usb1.open("USB-1-9"), TARGET_ERR_IO);        // nothing there
    EXPECT_EQ(usb1.open("USB-1-1:2.0"), TARGET_ERR_IO);    // no such configuration
    EXPECT_EQ(usb0.open("USB-1-1"), TARGET_ERR_NO_DEVICE); // not a libusb-0.1 id
    // The "USBX" prefix is accepted like "USB", and this open claims the interface that the next
    // open then finds taken.
    EXPECT_EQ(usb1.open("USBX-1-1"), 0);
    Usb1MonitorDevice second;
    EXPECT_EQ(second.open("USB-1-1"), TARGET_ERR_IO); // the interface is claimed
}

TEST_F(SimulatedUsbBus, QuietDeviceTimesOutWithoutFailing)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<unsigned char> frame;
    // The module never answers, so the receive ends after its 50 ms with a timeout, not an I/O
    // error.
    EXPECT_EQ(device->receivePacket(frame, 50), TARGET_ERR_TIMEOUT);
    // Waiting for an event that never comes times out the same way.
    EXPECT_EQ(connection->waitOneEvent(0x12, 50), TARGET_ERR_TIMEOUT);
    unsigned int id = 0;
    EXPECT_EQ(readChipId(id), 0); // and the link still works
}

// The module leaves the bus in the middle of a block transfer: the transfer and
// every request after it fail at once with an I/O error, long before their
// minute is up.
struct LeavingCase {
    const char* name;
    // Runs one transfer on the connection over the given buffer and returns its code.
    std::function<int(LocalConnection&, std::vector<unsigned char>&)> transfer;
};

class SimulatedUsbBusModuleLeaving : public SimulatedUsbBus, public testing::WithParamInterface<LeavingCase> {};

TEST_P(SimulatedUsbBusModuleLeaving, FailsTheTransferAndEveryLaterRequestWithAnIoError)
{
    vsim::Module& module = plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    // The module leaves the bus after 20000 bytes, partway through the 64 KiB block below.
    ASSERT_TRUE(module.addFault("unplug:after-bytes=20000"));
    std::vector<unsigned char> block(64 * 1024, 0x5A);
    EXPECT_EQ(GetParam().transfer(*connection, block), TARGET_ERR_IO);
    EXPECT_EQ(module.state(), vsim::ModuleState::Unplugged);
    unsigned int id = 0;
    // The connection stays failed once the module is gone: even with a long timeout the next read
    // gives TARGET_ERR_IO, not a timeout.
    EXPECT_EQ(connection->read32(ChipInfo::CHIP_ID_REG(), id, 60000), TARGET_ERR_IO);
}

INSTANTIATE_TEST_SUITE_P(
    MidTransfer, SimulatedUsbBusModuleLeaving,
    testing::Values(LeavingCase{"BlockRead",
                                [](LocalConnection& c, std::vector<unsigned char>& b) {
                                    return c.readBlock(0x82000000, b.data(), unsigned(b.size()), 60000);
                                }},
                    LeavingCase{"BlockWriteAndTheReadAfterIt",
                                [](LocalConnection& c, std::vector<unsigned char>& b) {
                                    const int r = c.writeBlock(0x82000000, b.data(), unsigned(b.size()), 60000);
                                    unsigned int value = 0;
                                    // If the write already failed, its negative code is the
                                    // result. Otherwise the read after it has to carry the
                                    // failure.
                                    return r < 0 ? r : c.read32(0x82000000, value, 60000);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedUsbBus, ReopenFollowsTheDeviceOffTheBusAndBack)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(restartChip());
    // 0 means the device left the bus, came back and was opened again within the given times.
    ASSERT_EQ(connection->reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT)), 0);
    unsigned int id = 0;
    EXPECT_EQ(readChipId(id), 0);
    // The chip id was read from the module after its restart into the boot ROM.
    EXPECT_EQ(modules[0]->state(), vsim::ModuleState::BootRom);
}

TEST_F(SimulatedUsbBus, ReopenIsSkippedWhenTheDeviceStays)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    // The device never leaves the bus, so the reopen succeeds without letting it go.
    EXPECT_EQ(connection->reopen(300, 1000), 0);
    unsigned int id = 0;
    EXPECT_EQ(readChipId(id), 0); // the same link, still open
    EXPECT_EQ(modules[0]->hostSessions(), 1u) << "the device was let go and claimed again";
}

TEST_F(SimulatedUsbBus, ReopenTimesOutWhenTheDeviceNeverReturns)
{
    vsim::ModuleOptions options;
    // The module stays away for 60 seconds, far longer than either time given to reopen below, so
    // the reopen has to time out.
    options.usb.reappearMs = 60000;
    plug(options);
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(restartChip());
    EXPECT_EQ(connection->reopen(3000, 300), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(modules[0]->hostSessions(), 1u) << "a device that is away cannot be claimed";
    unsigned int id = 0;
    EXPECT_EQ(readChipId(id), TARGET_ERR_NO_DEVICE); // left closed
}

TEST_F(SimulatedUsbBus, Libusb0DeviceIsOpenedOnceAtATime)
{
    vsim::ModuleOptions options;
    // Gives the module the libusb-0.1 id, which selects that library's path in the registry.
    options.usb.id = Libusb0Id;
    plug(options);
    UsbDeviceRegistry* registry = UsbDeviceRegistry::instance();
    ASSERT_EQ(registry->deviceIdOf("USB-1-1"), Libusb0Id);
    Usb0MonitorDevice first, second;
    ASSERT_EQ(first.open("USB-1-1"), 0);
    EXPECT_EQ(first.connectionMode(), unsigned(CONNECTION_USB | CONNECTION_LIBUSB0));
    // While the first device holds the module, a second open of the same port gives
    // TARGET_ERR_NO_DEVICE.
    EXPECT_EQ(second.open("USB-1-1"), TARGET_ERR_NO_DEVICE);
    // Held open: still listed, but neither looked up nor present.
    EXPECT_EQ(UsbDeviceScan(), QStringList{"USB-1-1"});
    // 0xFFFFFFFF is the answer deviceIdOf gives when it finds no device.
    EXPECT_EQ(registry->deviceIdOf("USB-1-1"), 0xFFFFFFFFu);
    EXPECT_EQ(first.close(), 0);
    EXPECT_EQ(registry->deviceIdOf("USB-1-1"), Libusb0Id);
    // After the first device closes, the same module opens again.
    EXPECT_EQ(second.open("USB-1-1"), 0);
}

TEST_F(SimulatedUsbBus, FactoryPicksTheDeviceClassByTheDevicesId)
{
    plug({}, {1});
    vsim::ModuleOptions libusb0;
    libusb0.usb.id = Libusb0Id;
    plug(libusb0, {2});
    // The module at port 1 carries the default libusb-1.0 id and the one at port 2 the libusb-0.1
    // id. The connection mode shows which device class the factory chose for each.
    std::unique_ptr<TargetConnection> first(CreateTargetConnection("USB-1-1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->connectionMode(), unsigned(CONNECTION_USB | CONNECTION_LIBUSB1));
    std::unique_ptr<TargetConnection> second(CreateTargetConnection("USB-1-2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->connectionMode(), unsigned(CONNECTION_USB | CONNECTION_LIBUSB0));
    unsigned int id = 0;
    EXPECT_EQ(second->read32(ChipInfo::CHIP_ID_REG(), id, 1000), 0);
    // The libusb-0.1 module is still held by `second`, so the factory returns null.
    EXPECT_EQ(std::unique_ptr<TargetConnection>(CreateTargetConnection("USB-1-2")), nullptr); // held
    EXPECT_EQ(std::unique_ptr<TargetConnection>(CreateTargetConnection("USB-1-3")), nullptr); // nothing there
    second.reset();
    // Once `second` releases it, the module can be opened again, also under the "USBX" prefix.
    EXPECT_NE(std::unique_ptr<TargetConnection>(CreateTargetConnection("USB-1-2")), nullptr);
    EXPECT_NE(std::unique_ptr<TargetConnection>(CreateTargetConnection("USBX-1-2")), nullptr);
}

TEST_F(SimulatedUsbBus, Libusb0ReopenWaitsForTheDeviceToSettle)
{
    vsim::ModuleOptions options;
    options.usb.id = Libusb0Id;
    plug(options);
    // Built by hand because connect() always makes a libusb-1.0 device.
    device = std::make_shared<Usb0MonitorDevice>();
    ASSERT_EQ(device->open("USB-1-1"), 0);
    connection = std::make_unique<LocalConnection>(device);
    ASSERT_NO_FATAL_FAILURE(restartChip());
    ASSERT_EQ(connection->reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT)), 0);
    unsigned int id = 0;
    EXPECT_EQ(readChipId(id), 0);
    // Claimed anew (the read went through the new claim's pipe): the reopen saw
    // the device leave and come back under its new number.
    EXPECT_EQ(modules[0]->hostSessions(), 2u);
}

TEST_F(SimulatedUsbBus, RamRunEntersTheMonitorOverUsbAndStartsTheProgrammer)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    ChipInfo chip(connection.get());
    const std::unique_ptr<LodData> image =
        samples::MakeRamrun(vsim::ChipFamily::Chip8809, vsim::RAMRUN_LINK_USB, samples::SampleOptions{});
    unsigned int id = 0;
    ASSERT_EQ(chip.getChipId(id), 0);
    // The ramrun file name is built from the connection mode, the chip id and the flash name,
    // giving this path under "ramrun/".
    EXPECT_EQ(ChipInfo::RamrunFname(connection->connectionMode(), id, "SIMNOR32"),
              "ramrun/usb_8809_SIMNOR32_ramrun.lod");
    RamRun loader;
    loader.init(&chip, image.get(), connection.get());
    ASSERT_EQ(loader.run(), 0);
    // The chip restarted into its USB monitor: the loader followed the device off the bus and back.
    EXPECT_EQ(modules[0]->hostSessions(), 2u);
    EXPECT_EQ(modules[0]->state(), vsim::ModuleState::Programmer);
}

TEST_F(SimulatedUsbBus, ProgrammerWritesAndVerifiesOneMebibyte)
{
    samples::SampleOptions sampleOptions;
    // 1 MiB of firmware with no gaps, merged for flash before it is programmed and compared.
    sampleOptions.firmwareBytes = 1024 * 1024;
    sampleOptions.firmwareGaps = false;
    const std::unique_ptr<LodData> image = samples::MakeFirmware(sampleOptions);
    image->mergeForFlash();
    vsim::Module& module = plug();
    // The ramrun uses the same sample options as the firmware.
    const std::unique_ptr<LodData> ramrun =
        samples::MakeRamrun(vsim::ChipFamily::Chip8809, vsim::RAMRUN_LINK_USB, sampleOptions);

    ProgrammerSession session;
    // The session steps run in order: open the port, enter the monitor, load the ramrun, then
    // start the programmer. Each step must return 0 before the next one runs.
    ASSERT_EQ(session.open("USB-1-1"), 0) << qPrintable(session.openError());
    ASSERT_EQ(session.enterMonitor(), 0);
    ASSERT_EQ(session.runRamrun(ramrun.get()), 0);
    ASSERT_EQ(session.startProgrammer(), 0);
    ASSERT_EQ(session.programmer()->program(image.get()), 0);
    ASSERT_EQ(session.programmer()->verify(image.get(), true, true), 0);
    EXPECT_GE(image->dataSize(), 1024u * 1024u);
    // The session is closed before the module's flash is read for the comparison.
    session.close();

    // FirstDifference returns -1 when the flash holds the whole image.
    EXPECT_EQ(flash_match::FirstDifference(*image, module.flash()), -1) << "first flash offset unlike the image";
}

} // namespace

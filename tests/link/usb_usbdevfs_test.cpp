// The USB monitor devices on the real libusb-1.0 and libusb-0.1, against device
// nodes that umockdev emulates: the sysfs walk, libusb's own enumeration and
// usbdevfs ioctls reach simulated modules, so the code a production line runs
// on real modules moves real bytes here.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "image/chip_info.h"
#include "image/lod_data.h"
#include "link/local_connection.h"
#include "link/target_error.h"
#include "link/usb_device_registry.h"
#include "link/usb_monitor_device.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#include "sim/usb/usbdevfs_device.h"
#include "sim/usb/usbdevfs_testbed.h"
#include "tests/factory/station_list.h"
#include "tests/support/memory_target.h"
#include "tests/support/scoped_state.h"
#include "tools/flash_image_match.h"
#include "tools/sample_data.h"
#include "tools/worker_run.h"

namespace {

// The flash size of both the modules and the sample data, so the 96 KiB firmware fits into the
// module's flash.
constexpr std::uint32_t FlashSize = 256 * 1024;
constexpr unsigned int H2pStatusRegister = 5;
constexpr unsigned char H2pUsbEnter = 0xEE;
// A hub at port 2 with the module at port 3 below it, which the port name "USB-1-2.3" addresses.
const std::vector<std::uint8_t> HubPort = {2};
const std::vector<std::uint8_t> ModulePort = {2, 3};

struct Backend {
    const char* name;
    UsbApi api;
    // The module is plugged with this id, so the registry routes it to this backend's library.
    std::uint32_t id; // configured for this library in the default port settings
};

// Libusb1 comes first and is also the fixture's default backend.
const Backend Backends[] = {{"Libusb1", UsbApi::Libusb1, 0x1E040904}, {"Libusb0", UsbApi::Libusb0, 0x1E040900}};

// Appends the backend's name to each test name.
std::string BackendName(const testing::TestParamInfo<Backend>& info)
{
    return info.param.name;
}

samples::SampleOptions Samples()
{
    samples::SampleOptions options;
    options.flashSize = FlashSize;
    options.firmwareBytes = 96 * 1024;
    return options;
}

class EmulatedUsb : public testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("VOSSEL_USB_SIM");
        // Both variables are cleared, so the library uses the real libraries and sysfs walk
        // against the testbed's nodes, not the socket bus or a fixture tree.
        qunsetenv("VOSSEL_USB_SYSFS");
        std::string error;
        testbed = vsim::UsbdevfsTestbed::create(&error);
        ASSERT_TRUE(testbed) << error;
        // The hub comes before any module, because ModulePort hangs below it.
        testbed->addHub(HubPort);
        ASSERT_TRUE(dir.isValid());
        // One firmware for the whole test. Each production run points at it.
        firmware = samples::MakeFirmware(Samples());
    }
    void TearDown() override
    {
        connection.reset();
        device.reset();
        modules.clear();
        testbed.reset();
    }

    // With no host the module goes onto the testbed. One test passes a socket bus instead. The id
    // comes from the backend, so the chosen library finds the module.
    vsim::Module& plug(std::vector<std::uint8_t> ports = ModulePort, vsim::UsbHost* host = nullptr)
    {
        vsim::ModuleOptions options;
        options.flashSize = FlashSize;
        options.usb.bus = host ? host : testbed.get();
        options.usb.ports = std::move(ports);
        options.usb.id = backend.id;
        modules.push_back(std::make_unique<vsim::Module>(options));
        std::string error;
        EXPECT_TRUE(modules.back()->start(&error)) << error;
        return *modules.back();
    }

    // The emulated node of the module at the given ports, through which a test unplugs the module
    // or applies pipe faults.
    vsim::UsbdevfsDevice& node(const std::vector<std::uint8_t>& ports = ModulePort)
    {
        vsim::UsbdevfsDevice* found = testbed->device(ports);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    void connect(const QString& port = QStringLiteral("USB-1-2.3"))
    {
        // The device class follows the backend under test.
        if (backend.api == UsbApi::Libusb1)
            device = std::make_shared<Usb1MonitorDevice>();
        else
            device = std::make_shared<Usb0MonitorDevice>();
        ASSERT_EQ(device->open(port), 0);
        connection = std::make_unique<LocalConnection>(device);
    }

    int readChipId()
    {
        unsigned int id = 0;
        const int r = connection->read32(ChipInfo::CHIP_ID_REG(), id, 1000);
        // A failed read is left to the caller to judge. A successful one must give an 8809 id.
        EXPECT_TRUE(r != 0 || ChipInfo::Is8809(id));
        return r;
    }

    // One production run of the download build, over USB.
    std::unique_ptr<WorkerRun> production()
    {
        const QString ramrunDir = dir.filePath(QStringLiteral("ramrun"));
        EXPECT_TRUE(QDir().mkpath(ramrunDir));
        const auto ramrun = samples::MakeRamrun(vsim::ChipFamily::Chip8809, vsim::RAMRUN_LINK_USB, Samples());
        // Stored under the name that ChipInfo::RamrunFname gives for a USB 8809 with this flash,
        // so the worker finds it in ramrunDir.
        EXPECT_TRUE(ramrun->store(QDir(ramrunDir).filePath(QStringLiteral("usb_8809_SIMNOR32_ramrun.lod"))));
        auto run = std::make_unique<WorkerRun>(ToolSettings::DownloadMode);
        // The run is restricted to USB, with COM off.
        run->settings().useCom = false;
        run->settings().useUsb = true;
        run->settings().waitEventTimeout = 2000;
        run->inputs().firmware = firmware.get(); // the worker only reads it
        run->worker().setRamrunDir(ramrunDir);
        return run;
    }

    void expectImageIn(const vsim::Module& module)
    {
        // Builds and merges a fresh image, leaving the fixture's firmware as the runs got it. This
        // relies on Samples() giving the same image each time.
        std::unique_ptr<LodData> image = samples::MakeFirmware(Samples());
        image->mergeForFlash();
        EXPECT_EQ(flash_match::FirstDifference(*image, module.flash()), -1) << "first flash offset unlike the image";
    }

    // The parameterized fixtures overwrite this in their constructors, before SetUp runs, so plug
    // and connect use the backend under test.
    Backend backend = Backends[0];
    QTemporaryDir dir;
    StationList stations{{"SMT", "CAL", "FINAL"}};
    std::unique_ptr<vsim::UsbdevfsTestbed> testbed;
    std::vector<std::unique_ptr<vsim::Module>> modules;
    std::unique_ptr<LodData> firmware;
    std::shared_ptr<UsbMonitorDevice> device;
    std::unique_ptr<LocalConnection> connection;
};

class EmulatedUsbNode : public EmulatedUsb, public testing::WithParamInterface<Backend> {
protected:
    // GetParam is available in the constructor, so the backend is set before SetUp plugs anything.
    EmulatedUsbNode() { backend = GetParam(); }
};

TEST_P(EmulatedUsbNode, SysfsWalkFindsTheDeviceAtItsPlaceAndLibusbOpensIt)
{
    plug();
    EXPECT_EQ(UsbDeviceScan(), QStringList{"USB-1-2.3"});
    EXPECT_EQ(UsbDeviceRegistry::instance()->deviceIdOf("USB-1-2.3"), backend.id);
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(readChipId(), 0);
}

TEST_P(EmulatedUsbNode, WholeDownloadRunLeavesTheImageInFlash)
{
    vsim::Module& module = plug();
    auto run = production();
    run->start("USB-1-2.3");
    ASSERT_EQ(run->wait(), DownloadWorker::FinishPassed) << qPrintable(run->failure());
    expectImageIn(module);
}

TEST_P(EmulatedUsbNode, ChipRestartComesBackAsANewDeviceThatReopens)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(connection->writeInternal8(H2pStatusRegister, H2pUsbEnter, DEFAULT_TIMEOUT), 0);
    ASSERT_EQ(connection->reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT)), 0);
    EXPECT_EQ(readChipId(), 0);
    EXPECT_EQ(modules[0]->state(), vsim::ModuleState::BootRom);
}

TEST_P(EmulatedUsbNode, DevicePulledWhileProgrammingFailsTheRun)
{
    plug();
    auto run = production();
    vsim::UsbdevfsDevice& pulled = node();
    // The emulated node is pulled as soon as the worker reaches its programming step.
    run->onStep = [&](int step) {
        if (step == DownloadWorker::StepProgram)
            pulled.unplug();
    };
    run->start("USB-1-2.3");
    ASSERT_EQ(run->wait(), DownloadWorker::FinishFailed);
    // The failure text is the step's prefix followed by the text of TARGET_ERR_IO.
    EXPECT_EQ(run->failure(), QStringLiteral("Program failed: ") + TargetStrError(TARGET_ERR_IO));
}

TEST_P(EmulatedUsbNode, TwoModulesRunAtOnce)
{
    // Two modules under the same hub, at ports 3 and 4, with one run started on each before either
    // is awaited.
    vsim::Module& first = plug({2, 3});
    vsim::Module& second = plug({2, 4});
    auto one = production();
    auto two = production();
    one->start("USB-1-2.3");
    two->start("USB-1-2.4");
    EXPECT_EQ(one->wait(), DownloadWorker::FinishPassed) << qPrintable(one->failure());
    EXPECT_EQ(two->wait(), DownloadWorker::FinishPassed) << qPrintable(two->failure());
    expectImageIn(first);
    expectImageIn(second);
}

// Compares the fields listed here, one by one.
bool SameEntry(const vsim::ProgrammerLogEntry& a, const vsim::ProgrammerLogEntry& b)
{
    return a.kind == b.kind && a.slot == b.slot && a.code == b.code && a.flashOffset == b.flashOffset &&
           a.ramAddress == b.ramAddress && a.size == b.size && a.mask == b.mask;
}

// The same run object programs the emulated node first and then a module at the same place on a
// socket bus, and the two results are compared.
TEST_P(EmulatedUsbNode, SimulatedBusAndEmulatedNodeGiveTheSameRun)
{
    vsim::Module& emulated = plug();
    auto run = production();
    run->start("USB-1-2.3");
    ASSERT_EQ(run->wait(), DownloadWorker::FinishPassed) << qPrintable(run->failure());

    std::string error;
    const std::unique_ptr<vsim::UsbBus> bus = vsim::UsbBus::create(dir.filePath("usb.sock").toStdString(), &error);
    ASSERT_TRUE(bus) << error;
    bus->addHub(HubPort);
    vsim::Module& simulated = plug(ModulePort, bus.get());
    int finish = -1;
    {
        // VOSSEL_USB_SIM is set only around the second run, so the first run went through the
        // testbed.
        const vtest::ScopedEnv usbSim("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
        run->start("USB-1-2.3");
        finish = run->wait();
    }
    ASSERT_EQ(finish, DownloadWorker::FinishPassed) << qPrintable(run->failure());

    // Both flashes must be equal, and both programmer logs must hold the same entries in the same
    // order.
    EXPECT_TRUE(emulated.flash() == simulated.flash());
    const auto emulatedLog = emulated.programmerLog();
    const auto simulatedLog = simulated.programmerLog();
    ASSERT_EQ(emulatedLog.size(), simulatedLog.size());
    EXPECT_TRUE(std::equal(emulatedLog.begin(), emulatedLog.end(), simulatedLog.begin(), SameEntry));
    // The simulated module was plugged last, so this removes it before the local bus is destroyed.
    modules.pop_back(); // off the bus before the bus goes
}

// A fault of the bulk pipe, what a memory read gives under it, and whether the
// read's request still reached the chip whole (the failure is on the way back).
struct PipeFault {
    const char* name;
    std::function<void(vsim::UsbdevfsDevice&)> apply;
    int libusb1Code;
    int libusb0Code; // libusb-0.1 reports a stalled read as an empty one
    bool requestArrives;
};

// A stalled IN endpoint fails libusb-1.0 with an I/O error but times out on libusb-0.1. An OUT
// transfer cut to 3 bytes keeps the request from the chip. An IN transfer cut to 4 bytes loses the
// frame's end, so both libraries time out.
const PipeFault PipeFaults[] = {
    {"StalledInEndpoint", [](vsim::UsbdevfsDevice& d) { d.stallIn(); }, TARGET_ERR_IO, TARGET_ERR_TIMEOUT, true},
    {"ShortOutTransfer", [](vsim::UsbdevfsDevice& d) { d.shortenNextOut(3); }, TARGET_ERR_IO, TARGET_ERR_IO, false},
    {"ShortInTransferLosesTheFrameTail", [](vsim::UsbdevfsDevice& d) { d.truncateNextIn(4); }, TARGET_ERR_TIMEOUT,
     TARGET_ERR_TIMEOUT, true},
};

class EmulatedUsbPipeFault : public EmulatedUsb, public testing::WithParamInterface<std::tuple<Backend, PipeFault>> {
protected:
    EmulatedUsbPipeFault() { backend = std::get<0>(GetParam()); }
};

TEST_P(EmulatedUsbPipeFault, GivesTheLibrarysErrorWithoutCrashing)
{
    const PipeFault& fault = std::get<1>(GetParam());
    vsim::Module& module = plug();
    ASSERT_NO_FATAL_FAILURE(connect());
    // A first read proves that the link works before the fault goes on.
    ASSERT_EQ(readChipId(), 0);
    // Clears the logs so that only the faulted read's request is examined.
    module.clearWireLogs();
    fault.apply(node());
    unsigned int value = 0;
    // The expected code depends on the library under test.
    EXPECT_EQ(connection->read32(ChipInfo::CHIP_ID_REG(), value, 300),
              backend.api == UsbApi::Libusb1 ? fault.libusb1Code : fault.libusb0Code);
    // Without escapes on USB, what the chip took splits into whole frames and a cut-off rest.
    EXPECT_EQ(!vtest::SplitFrames(module.wireReceived()).empty(), fault.requestArrives);
}

INSTANTIATE_TEST_SUITE_P(Backends, EmulatedUsbNode, testing::ValuesIn(Backends), BackendName);
// Every fault runs on both backends, with names such as "StalledInEndpointOnLibusb1".
INSTANTIATE_TEST_SUITE_P(Backends, EmulatedUsbPipeFault, testing::Combine(testing::ValuesIn(Backends), testing::ValuesIn(PipeFaults)),
                         [](const testing::TestParamInfo<std::tuple<Backend, PipeFault>>& info) {
                             return std::string(std::get<1>(info.param).name) + "On" + std::get<0>(info.param).name;
                         });

} // namespace

/*
 * Builds and runs one simulated module. The constructor creates the NOR flash and writes its
 * factory contents. Start then checks the options, parses the fault rules and loads a flash file.
 * It opens a USB, TCP or pseudo-terminal transport and connects a frame endpoint to a chip that
 * uses the flash and sends its frames through the endpoint. Fault rules added before start wait in
 * pending and are merged once the chip exists; later rules take effect at once under faultMutex.
 */
#include "sim/sim_module.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "sim/chip/chip.h"
#include "sim/chip/provisioning.h"
#include "sim/faults/fault_rule.h"
#include "sim/flash/flash_timing.h"
#include "sim/flash/nor_flash.h"
#include "sim/usb/usb_bus.h"
#include "sim/wire/frame_endpoint.h"
#include "sim/wire/pty_transport.h"
#include "sim/wire/tcp_transport.h"

namespace vsim {

namespace {
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

bool validChip(ChipFamily chip)
{
    return chip == ChipFamily::Chip8809 || chip == ChipFamily::Chip8826 || chip == ChipFamily::Chip8955 ||
           chip == ChipFamily::Chip8955U01;
}

bool checkOptions(const ModuleOptions& o, std::string* error)
{
    if (!validChip(o.chip))
        return fail(error, "unknown chip family");
    if (!FlashLayout::isValidFlashSize(o.flashSize))
        return fail(error, "flash size " + std::to_string(o.flashSize) +
                               " is not a power of two from 65536 to 16777216 bytes");
    if (o.flashModel.empty() || o.flashModel.size() >= RAMRUN_MODEL_BYTES || o.flashModel.find(' ') != std::string::npos)
        return fail(error, "flash model must be 1 to 31 characters without spaces");
    if (o.layoutVersion < 0 || o.layoutVersion > 2)
        return fail(error, "layout version must be 0, 1 or 2");
    if (o.baudRate <= 0)
        return fail(error, "baud rate must be positive");
    // -1 is accepted and means no TCP server: start serves over TCP only when tcpPort is at least
    // 0.
    if (o.tcpPort < -1 || o.tcpPort > 65535)
        return fail(error, "TCP port must be from 0 to 65535");
    return CheckProvision(o.calibration, o.factory, error);
}

// Full-speed bulk: at most 19 packets of 64 bytes in every 1 ms frame, as a
// byte rate in the line pacer's ten bit times per byte.
constexpr int USB_FULL_SPEED_PACE = 19 * 64 * 1000 * 10;

struct UsbDelays {
    int disappearMs;
    int reappearMs;
};

UsbDelays usbDelays(const ModuleOptions& o)
{
    const bool fast = o.timing == Timing::Fast;
    // A negative option takes the default, which is 10 and 50 ms with fast timing and 100 and 800
    // ms otherwise.
    return {o.usb.disappearMs >= 0 ? o.usb.disappearMs : (fast ? 10 : 100),
            o.usb.reappearMs >= 0 ? o.usb.reappearMs : (fast ? 50 : 800)};
}

bool touchesChip(const FaultSet& f)
{
    // Compared against a default FaultSet, so a rule counts only when it changes one of these
    // fields.
    const FaultSet none;
    return f.monitor.allH2pSilent || !f.monitor.silentH2p.empty() ||
           f.programmer.failCommandNumber != none.programmer.failCommandNumber ||
           f.programmer.start != none.programmer.start;
}

bool touchesFlash(const FaultSet& f)
{
    const FlashFaults none;
    return !f.flash.stuckBits.empty() || f.flash.transientProgramFailures != none.transientProgramFailures ||
           f.flash.eraseSlowdown != none.eraseSlowdown;
}
} // namespace

struct Module::Impl {
    explicit Impl(ModuleOptions o) : options(std::move(o)) {}

    FirmwareIdentity firmware() const
    {
        return {options.chip, options.layoutVersion, options.flashModel, options.firmwareVersion,
                FlashLayout::forFlashSize(options.flashSize), options.calibration};
    }
    // Hands a parsed fault to the parts that act on it.
    void apply(const FaultSet& added)
    {
        if (touchesFlash(added)) {
            FaultSet current;
            // The base is the flash's current faults rather than the accumulated set, so transient
            // failures that were already used up are not restored by a later rule.
            current.flash = flash->faults();
            MergeFaults(current, added);
            flash->setFaults(current.flash);
        }
        // Only when asked: setting the programmer's faults restarts its command count.
        if (touchesChip(added))
            chip->setFaults(faults.monitor, faults.programmer);
        endpoint->addFaults(added.wire);
    }

    const ModuleOptions options;
    std::unique_ptr<NorFlash> flash; // null when the options name an impossible size
    std::unique_ptr<FrameEndpoint> endpoint;
    const Transport* link = nullptr; // owned by the endpoint
    std::unique_ptr<Chip> chip;
    std::string portPath;

    std::mutex faultMutex; // serialises fault changes
    FaultSet faults;       // everything added so far
    std::vector<FaultSet> pending; // added before start
};

Module::Module(ModuleOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    const ModuleOptions& o = impl_->options;
    // With an invalid size no flash is made; start then fails in checkOptions before anything uses
    // the flash.
    if (!FlashLayout::isValidFlashSize(o.flashSize))
        return;
    const FlashTiming timing = o.timing == Timing::Realistic ? FlashTiming::realistic() : FlashTiming::none();
    impl_->flash = std::make_unique<NorFlash>(o.flashSize, timing);
    WriteFactoryFreshFlash(*impl_->flash, FlashLayout::forFlashSize(o.flashSize), o.calibration, o.factory);
}

Module::~Module()
{
    stop();
    impl_->chip.reset(); // joins the programmer before the flash goes
}

bool Module::start(std::string* error)
{
    Impl& m = *impl_;
    // The endpoint serves as the started marker: it is set only after a transport has opened.
    if (m.endpoint)
        return fail(error, "module already started");
    if (!checkOptions(m.options, error))
        return false;
    // Every rule is parsed before any transport opens, so a bad rule fails start with no port
    // created.
    for (const std::string& rule : m.options.faults) {
        FaultSet added;
        if (!ParseFaultRule(rule, added, error))
            return false;
        m.pending.push_back(added);
    }
    if (!m.options.flashFile.empty() && !loadFlash(m.options.flashFile))
        return fail(error, "cannot load flash file " + m.options.flashFile + " (missing, unreadable, or not " +
                               std::to_string(m.options.flashSize) + " bytes)");
    const bool server = m.options.tcpPort >= 0;
    std::unique_ptr<Transport> transport;
    UsbDeviceLink* usb = nullptr;
    if (m.options.usb.bus) {
        auto device = m.options.usb.bus->plug(m.options.usb.ports, m.options.usb.id);
        if (!device)
            return fail(error, "no USB device can be placed at " + UsbPortName(m.options.usb.ports));
        // The raw pointer stays valid after the move, because ownership of the same device object
        // passes on to the endpoint.
        usb = device.get();
        transport = std::move(device);
    } else if (server) {
        transport = TcpTransport::create(static_cast<unsigned short>(m.options.tcpPort), error);
    } else {
        transport = PtyTransport::create(error);
    }
    if (!transport)
        return false;
    m.portPath = transport->hostName();
    m.link = transport.get();
    // A USB link passes the full-speed bulk rate in place of the baud rate; the flag after it is
    // set only for realistic timing without a TCP server.
    m.endpoint = std::make_unique<FrameEndpoint>(std::move(transport), usb ? USB_FULL_SPEED_PACE : m.options.baudRate,
                                                 m.options.timing == Timing::Realistic && !server,
                                                 m.options.recordWire);
    FrameEndpoint& endpoint = *m.endpoint;
    ChipConfig config{m.firmware(), usb ? RAMRUN_LINK_USB : RAMRUN_LINK_HOST, endpoint.startByte(), server, nullptr};
    if (usb) {
        const UsbDelays delays = usbDelays(m.options);
        config.onUsbRestart = [usb, delays] { usb->restart(delays.disappearMs, delays.reappearMs); };
    }
    // The send callback captures the endpoint by reference, so the endpoint must outlive the chip.
    m.chip = std::make_unique<Chip>(config, *m.flash, [&endpoint](std::vector<unsigned char> frame) {
        endpoint.send(std::move(frame));
    });
    {
        std::lock_guard lock(m.faultMutex);
        for (const FaultSet& added : m.pending) {
            MergeFaults(m.faults, added);
            m.apply(added);
        }
        m.pending.clear();
        // The chip's faults are set once more from the whole merged set, so it receives them even
        // when no pending rule touched the chip.
        m.chip->setFaults(m.faults.monitor, m.faults.programmer);
    }
    // The chip is powered on before the endpoint starts, so the first frame and the first host
    // callback reach a chip that is already on.
    m.chip->powerOn();
    Chip& chip = *m.chip;
    endpoint.start([&chip](const std::vector<unsigned char>& frame) { chip.handleFrame(frame); },
                   [&chip] { chip.newHost(); });
    return true;
}

void Module::stop()
{
    if (impl_->endpoint)
        impl_->endpoint->stop();
}

std::string Module::portPath() const
{
    return impl_->portPath;
}

ModuleState Module::state() const
{
    // Unplugged takes precedence over the chip's state; before start, when there is no chip, the
    // state is Firmware.
    if (impl_->endpoint && impl_->endpoint->unplugged())
        return ModuleState::Unplugged;
    return impl_->chip ? impl_->chip->state() : ModuleState::Firmware;
}

const ModuleOptions& Module::options() const
{
    return impl_->options;
}

bool Module::addFault(const std::string& rule, std::string* error)
{
    Impl& m = *impl_;
    FaultSet added;
    if (!ParseFaultRule(rule, added, error))
        return false;
    std::lock_guard lock(m.faultMutex);
    // Before start the rule waits in pending until start applies it, but parse errors still show
    // at once.
    if (!m.chip) {
        m.pending.push_back(added);
        return true;
    }
    MergeFaults(m.faults, added);
    m.apply(added);
    return true;
}

std::vector<std::uint8_t> Module::flash() const
{
    // Returns an empty vector when the options named an invalid flash size.
    return impl_->flash ? impl_->flash->contents() : std::vector<std::uint8_t>();
}

void Module::setFlash(std::uint32_t offset, const std::vector<std::uint8_t>& bytes)
{
    if (impl_->flash)
        impl_->flash->setRaw(offset, bytes);
}

bool Module::saveFlash(const std::string& path) const
{
    if (!impl_->flash)
        return false;
    const std::vector<std::uint8_t> bytes = impl_->flash->contents();
    // Written beside the target and renamed, so an interrupted save never leaves half a flash.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        // The stream is checked after close so that a failed flush counts as a failed write; the
        // partial file is removed and the target stays as it was.
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool Module::loadFlash(const std::string& path)
{
    if (!impl_->flash)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of any length other than the flash size, larger or smaller, is rejected and the flash
    // is left untouched.
    if (in.bad() || bytes.size() != impl_->flash->size())
        return false;
    impl_->flash->setRaw(0, bytes);
    return true;
}

std::vector<ProgrammerLogEntry> Module::programmerLog() const
{
    return impl_->chip ? impl_->chip->programmerLog() : std::vector<ProgrammerLogEntry>();
}

std::vector<std::uint8_t> Module::wireReceived() const
{
    return impl_->endpoint ? impl_->endpoint->received() : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> Module::wireSent() const
{
    return impl_->endpoint ? impl_->endpoint->sent() : std::vector<std::uint8_t>();
}

void Module::clearWireLogs()
{
    if (impl_->endpoint)
        impl_->endpoint->clearLogs();
}

std::uint64_t Module::hostSessions() const
{
    // Returns zero before start, when there is no transport.
    return impl_->link ? impl_->link->session() : 0;
}

} // namespace vsim

#pragma once
// One simulated module: chip, debug host, boot monitor, flash programmer and
// flash, reached over its own pseudo-terminal. Tests create modules in-process;
// the vossel-sim program creates N of them and publishes their terminals.
//
// This header is the contract between the simulator and its users (tests,
// benchmarks, the vossel-sim program). Extend it; do not change what exists
// without updating every user.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/ramrun_descriptor.h"

namespace vsim {

enum class Timing {
    Fast,      // no line pacing, no flash delays: unit tests
    Realistic, // bytes paced at the baud rate both ways, flash with data-sheet timing
};

// What the module is doing, as seen from outside.
enum class ModuleState {
    Firmware,    // running firmware: the map table is published
    HostMonitor, // in the boot ROM's host monitor
    RamRun,      // executing a ram-run image that did not start the programmer
    Programmer,  // the flash programmer is running
    Silent,      // shut down, or the image never reports back
    Unplugged,   // the terminal went away
    BootRom,     // processor held in reset, or restarted into the boot ROM waiting for the host
};

// The RF calibration that the module's flash carries, and the calibration that
// its running firmware reports.
struct CalibrationProvision {
    std::uint32_t layoutVersion = 0x0207; // 0x0206, 0x0207 or 0x0208; 0: no calibration in flash
    std::uint32_t flag = 0x80000000;      // bit 31 set: calibrated
    bool damaged = false;                 // the stored check sequence does not match the data
    // RF part identifiers in the firmware's calibration structures: an 8809
    // transceiver, the dummy power amplifier, the dummy switch.
    std::uint32_t transceiverId = 0x01000009;
    std::uint32_t paId = 0x0200000A;
    std::uint32_t switchId = 0x0400000C;
};

// A production station recorded in the factory block, at the index of its position.
struct FactoryStation {
    std::string name; // at most 12 bytes
    bool tested = false;
    bool passed = false;
};

// The factory data block at the start of the factory-settings area.
struct FactoryProvision {
    bool valid = false; // false: erased, as a new module leaves the factory
    std::vector<FactoryStation> stations;
    std::string imei; // 15 digits, stored in slot 0; empty: none
    std::string mbsn; // at most 63 bytes
    std::string psn;  // at most 63 bytes
};

class UsbHost;

// A module that serves USB instead of a pseudo-terminal: a device on the simulated
// bus, or behind an emulated usbdevfs node.
struct UsbAttachment {
    UsbHost* bus = nullptr;              // null: the module is reached over a pseudo-terminal
    std::vector<std::uint8_t> ports{1};  // hub ports on bus 1 from the root hub down
    std::uint32_t id = 0x1E040904;       // vendor << 16 | product; the default is the libusb-1.0 id
    int disappearMs = -1;                // after a chip restart, before the device leaves; -1: by timing
    int reappearMs = -1;                 // how long it stays off the bus; -1: by timing
};

struct ModuleOptions {
    ChipFamily chip = ChipFamily::Chip8809;
    std::uint32_t flashSize = 4 * 1024 * 1024;
    std::string flashModel = "SIMNOR32";
    int layoutVersion = 2;          // 0, 1 or 2
    Timing timing = Timing::Fast;
    int baudRate = 921600;
    std::vector<std::string> faults; // fault rules, same syntax as --fault
    std::string flashFile;           // load flash from this file at start, when not empty
    std::string firmwareVersion = "SIM-FW 1.0";
    bool recordWire = true;          // keep the wire logs (tests); off for long-running programs
    CalibrationProvision calibration;
    FactoryProvision factory;
    // Serve the module as a debug-host server on 127.0.0.1 instead of on a
    // pseudo-terminal: -1 no, 0 on a free port, else on that port. The TCP link is
    // never paced; the flash keeps its timing.
    int tcpPort = -1;
    UsbAttachment usb;
};

// One entry of the programmer's log: a command taken from a slot, or an event sent.
struct ProgrammerLogEntry {
    enum Kind { Command, Event } kind;
    int slot = -1;                // command slot 0 or 1; -1 for start events
    std::uint32_t code = 0;       // command code, or event id
    std::uint32_t flashOffset = 0;
    std::uint32_t ramAddress = 0;
    std::uint32_t size = 0;
    std::uint32_t mask = 0;
};

class Module {
public:
    explicit Module(ModuleOptions options);
    ~Module(); // stops the module and closes its terminal
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Creates the pseudo-terminal (or the listening socket) and starts serving it.
    // False with a message on failure.
    bool start(std::string* error = nullptr);
    void stop();

    // What the host opens: the slave side of the terminal (/dev/pts/N), the
    // server's address (127.0.0.1:PORT), or over USB the port name (USB-1-2).
    std::string portPath() const;
    ModuleState state() const;
    const ModuleOptions& options() const;

    // Fault injection while running (same syntax as the command line).
    bool addFault(const std::string& rule, std::string* error = nullptr);

    // Inspection.
    std::vector<std::uint8_t> flash() const;       // the whole flash, flashSize bytes
    void setFlash(std::uint32_t offset, const std::vector<std::uint8_t>& bytes); // raw, no NOR rules
    bool saveFlash(const std::string& path) const;
    bool loadFlash(const std::string& path);
    std::vector<ProgrammerLogEntry> programmerLog() const;
    std::vector<std::uint8_t> wireReceived() const; // raw bytes from the host, as on the line
    std::vector<std::uint8_t> wireSent() const;     // raw bytes to the host, as on the line
    void clearWireLogs();
    // How many times a host took up the link from the start: claims of the USB
    // device, connections to the TCP server; 0 on a pseudo-terminal, which has none.
    // A USB claim counts once the device has the pipe, a moment after the host's
    // claim returned: look after a request has gone through.
    std::uint64_t hostSessions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vsim

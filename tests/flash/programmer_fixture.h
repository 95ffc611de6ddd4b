#pragma once
// A simulated module over a real pseudo-terminal with the flash programmer
// started on it, and helpers to look at what reached the target.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "tests/support/programmer_session.h"
#include "image/chip_info.h"
#include "image/flash_program.h"
#include "image/lod_data.h"
#include "link/target_connection.h"
#include "sim/sim_module.h"
#include "tests/support/trace_capture.h"

// One memory write seen on the wire: address and byte count.
struct WireWrite {
    unsigned int address;
    unsigned int size;
};
std::vector<WireWrite> WireWrites(const std::vector<std::uint8_t>& received);

class ProgrammerFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts a module and opens the port; the module runs its firmware.
    void startFirmware(vsim::ModuleOptions options = {});
    // startFirmware, then enters the monitor and runs the ram-run image.
    void startModule(vsim::ModuleOptions options = {});
    // startModule, then a started programmer.
    void startProgrammer(vsim::ModuleOptions options = {});
    // The erase-program, erase, ... commands the programmer took, in order.
    std::vector<vsim::ProgrammerLogEntry> commands(unsigned int code) const;
    std::vector<std::uint8_t> flash() const { return module->flash(); }

    std::unique_ptr<vsim::Module> module;
    ProgrammerSession session;
    TargetConnection* connection = nullptr;
    ChipInfo* chip = nullptr;
    FlashProgram* programmer = nullptr;
};

// An image of one packet at the given flash address.
std::unique_ptr<LodData> MakeImage(unsigned int address, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned int seed);

#pragma once
// A simulated module on a real pseudo-terminal, reached through the library's
// own serial debug-host device and local connection, and a reader for what the
// host put on the wire.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "image/chip_info.h"
#include "link/debug_host_device.h"
#include "link/local_connection.h"
#include "sim/sim_module.h"
#include "tests/support/wire_requests.h"

class SimTarget : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts a module and opens the library's connection to it.
    void start(vsim::ModuleOptions options = {});
    // Writes are not acknowledged: one read round trip makes sure the module has
    // taken every frame sent before it.
    void settle();
    std::vector<WireRequest> requests() const { return WireRequests(module->wireReceived()); }

    std::unique_ptr<vsim::Module> module;
    std::shared_ptr<DebugHostDevice> device;
    std::unique_ptr<LocalConnection> connection;
    std::unique_ptr<ChipInfo> chip;
};

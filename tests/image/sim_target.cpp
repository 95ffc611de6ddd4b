/*
 * Puts a simulated module behind the library's own stack. start launches the module, opens a
 * debug-host device on the module's port with the module's baud rate and XON/XOFF, and wraps it in
 * a connection and a ChipInfo. TearDown releases the objects in reverse order of their creation
 * and then stops the module.
 */
#include "tests/image/sim_target.h"

#include "link/serial_device.h"
#include "link/target_error.h"

void SimTarget::start(vsim::ModuleOptions options)
{
    module = std::make_unique<vsim::Module>(options);
    std::string error;
    ASSERT_TRUE(module->start(&error)) << error;
    device = std::make_shared<DebugHostDevice>();
    device->setBaudRate(options.baudRate);
    device->setFlowCtrl(FLOW_XONXOFF);
    ASSERT_EQ(device->open(QString::fromStdString(module->portPath())), 0);
    connection = std::make_unique<LocalConnection>(device);
    chip = std::make_unique<ChipInfo>(connection.get());
}

void SimTarget::settle()
{
    unsigned int id = 0;
    ASSERT_EQ(connection->read32(ChipInfo::CHIP_ID_REG(), id, DEFAULT_TIMEOUT), 0);
}

void SimTarget::TearDown()
{
    chip.reset();
    connection.reset();
    device.reset();
    // module is null when a test never called start, or when start stopped before creating it.
    if (module)
        module->stop();
    module.reset();
}

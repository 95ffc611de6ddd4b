#include "tests/image/sim_target.h"

#include "link/frame.h"
#include "link/memory_access.h"
#include "link/packet_parser.h"
#include "link/serial_device.h"
#include "link/target_error.h"

std::vector<WireRequest> WireRequests(const std::vector<std::uint8_t>& received)
{
    PacketParser parser;
    parser.setMode(PARSER_MODE_ESCAPED);
    parser.feed(received.data(), static_cast<int>(received.size()));
    std::vector<WireRequest> requests;
    while (parser.hasPacket()) {
        const std::vector<unsigned char> frame = parser.takePacket();
        // start, length (2), flow id, code, address (4), ..., checksum
        if (frame.size() < 10 || frame[3] != FRAME_FLOW_ID_MEMORY)
            continue;
        WireRequest request{frame[4], LoadLe32(&frame[5]), {}};
        if (frame[4] & 0x80)
            request.data.assign(frame.begin() + 9, frame.end() - 1);
        requests.push_back(std::move(request));
    }
    return requests;
}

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
    if (module)
        module->stop();
    module.reset();
}

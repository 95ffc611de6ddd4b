#include "link/host_server_protocol.h"

#include "link/frame.h"
#include "link/memory_access.h"

namespace {
void appendHeader(std::vector<unsigned char>& out, unsigned char flow, std::size_t length)
{
    out.reserve(out.size() + HOST_FRAME_HEADER + length);
    out.push_back(FRAME_START_HOST);
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length));
    out.push_back(flow);
}

void appendLe32(std::vector<unsigned char>& out, std::uint32_t value)
{
    unsigned char le[4];
    StoreLe32(le, value);
    out.insert(out.end(), le, le + 4);
}

void appendBytes(std::vector<unsigned char>& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size)
        out.insert(out.end(), bytes, bytes + size);
}

// Requests and acknowledgements: a command byte, the address, then the rest.
void appendCommand(std::vector<unsigned char>& out, unsigned char flow, unsigned char code, std::uint32_t address,
                   const void* tail, std::size_t tailSize)
{
    appendHeader(out, flow, 5 + tailSize);
    out.push_back(code);
    appendLe32(out, address);
    appendBytes(out, tail, tailSize);
}
} // namespace

void AppendHostReadRequest(std::vector<unsigned char>& out, unsigned char code, std::uint32_t address)
{
    appendCommand(out, HOST_FLOW_MEMORY, code, address, nullptr, 0);
}

void AppendHostReadBlockRequest(std::vector<unsigned char>& out, std::uint32_t address, std::uint32_t count)
{
    unsigned char le[4];
    StoreLe32(le, count);
    appendCommand(out, HOST_FLOW_READ_BLOCK, CMD_READ_BLOCK, address, le, sizeof le);
}

void AppendHostWriteRequest(std::vector<unsigned char>& out, unsigned char code, std::uint32_t address,
                            const void* data, std::size_t size)
{
    appendCommand(out, HOST_FLOW_MEMORY, code, address, data, size);
}

void AppendHostEventSwitch(std::vector<unsigned char>& out, bool on)
{
    appendHeader(out, HOST_FLOW_EVENT_SWITCH, 1);
    out.push_back(on ? 1 : 0);
}

void AppendHostReadData(std::vector<unsigned char>& out, std::uint32_t address, const void* data, std::size_t size)
{
    appendHeader(out, HOST_FLOW_READ_DATA, 4 + size);
    appendLe32(out, address);
    appendBytes(out, data, size);
}

void AppendHostWriteAck(std::vector<unsigned char>& out, unsigned char code, std::uint32_t address)
{
    appendCommand(out, HOST_FLOW_WRITE_ACK, code, address, nullptr, 0);
}

void AppendHostEvent(std::vector<unsigned char>& out, std::uint32_t id)
{
    appendHeader(out, HOST_FLOW_EVENT, 5);
    appendLe32(out, id);
    out.push_back(0x00); // reserved
}

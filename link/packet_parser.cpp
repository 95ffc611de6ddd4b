#include "link/packet_parser.h"

#include <algorithm>

#include "link/frame.h"

PacketParser::PacketParser()
{
    setMode(PARSER_MODE_PLAIN);
}

void PacketParser::setMode(int mode)
{
    startByte_ = mode == PARSER_MODE_HOST ? FRAME_START_HOST : FRAME_START_SERIAL;
    escaping_ = mode == PARSER_MODE_ESCAPED;
    pendingXor_ = 0;
    queue_.clear();
    pending_.clear();
}

bool PacketParser::hasPacket() const
{
    return !queue_.empty();
}

std::vector<unsigned char> PacketParser::takePacket()
{
    if (queue_.empty())
        return {};
    std::vector<unsigned char> frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
}

int PacketParser::bytesNeeded() const
{
    const std::size_t n = pending_.size();
    if (n == 0)
        return 0;
    if (n < 3)
        return static_cast<int>(3 - n);
    return static_cast<int>(frameSizeAt(0) - n);
}

std::size_t PacketParser::frameSizeAt(std::size_t at) const
{
    return ((std::size_t(pending_[at + 1]) << 8) | pending_[at + 2]) + 4;
}

void PacketParser::feed(const unsigned char* bytes, int count)
{
    if (count <= 0)
        return;
    if (!escaping_) {
        pending_.insert(pending_.end(), bytes, bytes + count);
        assemble();
        return;
    }
    pending_.reserve(pending_.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (b == FRAME_ESCAPE) {
            pendingXor_ = 0xFF;
            continue;
        }
        pending_.push_back(b ^ pendingXor_);
        pendingXor_ = 0;
    }
    assemble();
}

// A completed frame is accepted only when the next byte is a start byte or the
// input of this feed call ends there. Otherwise it was a false start, and
// assembly resumes at the next start byte after the false one, its length read
// again. Every candidate start is looked at once and its end is found by index,
// so a feed costs time linear in its size whatever the bytes are.
void PacketParser::assemble()
{
    const std::size_t size = pending_.size();
    std::size_t head = 0;
    for (;;) {
        head = static_cast<std::size_t>(std::find(pending_.begin() + head, pending_.end(), startByte_) -
                                         pending_.begin());
        if (size - head < 3)
            break;
        const std::size_t end = head + frameSizeAt(head);
        if (end > size)
            break;
        if (end == size || pending_[end] == startByte_) {
            queue_.emplace_back(pending_.begin() + head, pending_.begin() + end);
            head = end;
        } else {
            ++head;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + head);
}

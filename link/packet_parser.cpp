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
    current_.clear();
    expectedLength_ = 0;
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
    const int n = static_cast<int>(current_.size());
    if (n == 0)
        return 0;
    if (n < 3)
        return 3 - n;
    return expectedLength_ + 4 - n;
}

void PacketParser::feed(const unsigned char* bytes, int count)
{
    if (count <= 0)
        return;
    std::vector<unsigned char> plain;
    plain.reserve(count);
    for (int i = 0; i < count; ++i) {
        unsigned char b = bytes[i];
        if (escaping_) {
            if (b == FRAME_ESCAPE) {
                pendingXor_ = 0xFF;
                continue;
            }
            b ^= pendingXor_;
            pendingXor_ = 0;
        }
        plain.push_back(b);
    }
    // The end of a feed call counts as a frame boundary.
    absorb(std::move(plain), true);
}

// A completed frame is accepted only when the next byte is a start byte (or the
// input ends). Otherwise the frame was a false start: assembly resumes at the next
// start byte inside it, and the kept bytes are parsed again, their length included.
void PacketParser::absorb(std::vector<unsigned char> bytes, bool lastIsFollowed)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = bytes[i];
        const bool followed = i + 1 < bytes.size() ? bytes[i + 1] == startByte_ : lastIsFollowed;
        ++i;
        if (current_.empty()) {
            if (b == startByte_)
                current_.push_back(b);
            continue;
        }
        current_.push_back(b);
        if (current_.size() == 3)
            expectedLength_ = static_cast<std::uint16_t>((current_[1] << 8) | current_[2]);
        if (current_.size() < 3 || current_.size() != std::size_t(expectedLength_) + 4)
            continue;
        if (followed) {
            queue_.push_back(std::move(current_));
            current_.clear();
            expectedLength_ = 0;
            continue;
        }
        const auto restart = std::find(current_.begin() + 1, current_.end(), startByte_);
        std::vector<unsigned char> replay(restart, current_.end());
        replay.insert(replay.end(), bytes.begin() + i, bytes.end());
        current_.clear();
        expectedLength_ = 0;
        bytes = std::move(replay);
        i = 0;
    }
}

/*
 * The target's side of a serial line over a PtyPair. take buffers reads of up to 64 KiB and hands
 * out bytes one at a time. nextFrame turns bytes into one frame: it skips to the start byte, drops
 * flow-control bytes, undoes escapes when escaping is on and stops at the frame's length. send
 * escapes frames the same way. ScriptedTarget runs a script against its TargetEnd on its own
 * thread and joins it on destruction.
 */
#include "tests/support/target_end.h"

#include <chrono>

#include "link/frame.h"

namespace vtest {

bool TargetEnd::take(unsigned char& raw, int timeoutMs)
{
    // Refills only when every buffered byte has been handed out, so bytes that arrive together are
    // never lost between frames.
    if (next_ == pending_.size()) {
        pending_ = pty_.readSome(65536, timeoutMs);
        next_ = 0;
        if (pending_.empty())
            return false;
    }
    raw = pending_[next_++];
    return true;
}

WireFrame TargetEnd::nextFrame(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    WireFrame out;
    unsigned char xorNext = 0;
    std::size_t expected = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        unsigned char raw;
        // The deadline covers the whole frame, not each byte.
        if (left.count() < 0 || !take(raw, static_cast<int>(left.count())))
            return {};
        if (escaped_ && (raw == FRAME_XON || raw == FRAME_XOFF))
            continue; // the host's line discipline pacing us, not frame data
        // Bytes before a start byte are skipped, so a frame can be found after leftover data.
        if (out.frame.empty() && raw != FRAME_START_SERIAL)
            continue;
        out.raw.push_back(raw);
        // The escape byte is kept in raw, and the next byte is XORed with 0xFF before it enters
        // frame.
        if (escaped_ && raw == FRAME_ESCAPE) {
            xorNext = 0xFF;
            continue;
        }
        out.frame.push_back(raw ^ xorNext);
        xorNext = 0;
        if (out.frame.size() == 3)
            expected = ((std::size_t(out.frame[1]) << 8) | out.frame[2]) + 4;
        if (out.frame.size() >= 3 && out.frame.size() == expected)
            return out;
    }
}

bool TargetEnd::send(const Bytes& frame)
{
    // Escapes only when the line is escaped, mirroring how nextFrame reads.
    return sendRaw(escaped_ ? escapePacket(frame) : frame);
}

bool TargetEnd::sendRaw(const Bytes& bytes)
{
    return pty_.write(bytes);
}

ScriptedTarget::ScriptedTarget(PtyPair& pty, std::function<void(TargetEnd&)> script, bool escaped)
    : end_(pty, escaped), thread_([this, script = std::move(script)] { script(end_); })
{
}

ScriptedTarget::~ScriptedTarget()
{
    join();
}

void ScriptedTarget::join()
{
    // join may be called before destruction, and the destructor's call is then a no-op.
    if (thread_.joinable())
        thread_.join();
}

} // namespace vtest

/*
 * Connects a Transport to frame-level code with two threads. The receive thread reads paced
 * batches, stops bytes once an unplug budget or deadline is reached, applies host-side byte
 * faults, removes flow-control bytes in escaped mode, and parses frames. Each complete frame goes
 * to the handler. The send thread takes every queued frame at once, adds noise and escaping, and
 * writes the result in paced batches with to-host faults applied. queueMutex_ guards the outgoing
 * queue and the stop and answering flags, faultMutex_ guards fault state and byte counters, and
 * logMutex_ guards the wire logs. Call start once before sending; stop joins both threads.
 */
#include "sim/wire/frame_endpoint.h"

#include <algorithm>

#include "link/frame.h"
#include "link/packet_parser.h"

namespace vsim {

namespace {
using Clock = std::chrono::steady_clock;
// Longest single receive wait in milliseconds; receiveTimeoutMs never returns more than this.
constexpr int POLL_MS = 100;
// A read that takes longer than this had to wait for data rather than finding it already buffered.
constexpr auto IDLE_READ = std::chrono::milliseconds(1);

// Noise must stay noise: no start byte that the host would take for a frame, and
// nothing a terminal with XON/XOFF would act on or unescape.
bool usableAsNoise(unsigned char b)
{
    return b != FRAME_START_SERIAL && b != FRAME_START_HOST && !NeedsEscape(b);
}

// A flipped byte must still reach the host: a terminal with XON/XOFF would swallow
// 0x11 and 0x13 and stop its own output instead.
unsigned char flipped(unsigned char b, std::uint8_t mask, bool escapedLink)
{
    unsigned char v = b ^ mask;
    if (escapedLink && (v == FRAME_XON || v == FRAME_XOFF))
        v ^= 0x40;
    return v;
}
} // namespace

// Each direction has its own pacer, so receive and send timing are booked separately.
FrameEndpoint::FrameEndpoint(std::unique_ptr<Transport> transport, int baudRate, bool paced, bool recordWire)
    : transport_(std::move(transport)), recordWire_(recordWire), rxPacer_(baudRate, paced), txPacer_(baudRate, paced)
{
}

FrameEndpoint::~FrameEndpoint()
{
    // The threads use this object, so they must be joined before any member is destroyed.
    stop();
}

void FrameEndpoint::start(FrameHandler onFrame, std::function<void()> onNewHost)
{
    onFrame_ = std::move(onFrame);
    onNewHost_ = std::move(onNewHost);
    // Call start only once: assigning to a std::thread that is still joinable calls
    // std::terminate.
    receiver_ = std::thread([this] { receiveLoop(); });
    sender_ = std::thread([this] { sendLoop(); });
}

void FrameEndpoint::stop()
{
    {
        std::lock_guard lock(queueMutex_);
        // The flag is set under queueMutex_ so the sender cannot miss it between checking its wait
        // predicate and starting to wait.
        stopping_ = true;
    }
    queueReady_.notify_all();
    // Closing the transport makes a blocked read return -1 and a blocked write return false, so
    // both joins below can finish.
    transport_->close();
    if (receiver_.joinable())
        receiver_.join();
    if (sender_.joinable())
        sender_.join();
}

void FrameEndpoint::unplug()
{
    unplugged_ = true;
    // The receive loop's next read then returns -1, and the notify wakes the sender, whose wait
    // predicate checks unplugged_.
    transport_->close();
    queueReady_.notify_all();
}

void FrameEndpoint::send(std::vector<unsigned char> frame)
{
    {
        std::lock_guard lock(queueMutex_);
        // Frames sent to a stopping endpoint or a closed link are discarded without error.
        if (stopping_ || !transport_->isOpen())
            return;
        queue_.push_back(std::move(frame));
        if (answering_)
            return; // the receive loop wakes the sender once the burst is answered
    }
    queueReady_.notify_one();
}

unsigned char FrameEndpoint::startByte() const
{
    return transport_->frameStartByte();
}

std::string FrameEndpoint::hostName() const
{
    return transport_->hostName();
}

void FrameEndpoint::addFaults(const WireFaults& f)
{
    std::lock_guard lock(faultMutex_);
    // Offsets become absolute positions in the direction's byte count. For example, with
    // bytesToHost_ at 1000 and dropAfter 5, dropAt is 1005, the sixth byte from now.
    auto arm = [](ArmedByteFault& into, const ByteFault& added, std::uint64_t position) {
        if (added.dropAfter)
            into.dropAt = position + *added.dropAfter;
        if (added.flipAfter) {
            into.flipAt = position + *added.flipAfter;
            // Only the faults named in f are changed; faults already armed and not named stay as
            // they are.
            into.flipMask = added.flipMask;
        }
    };
    arm(toHostFault_, f.toHost, bytesToHost_);
    arm(fromHostFault_, f.fromHost, bytesFromHost_);
    if (f.noiseEvery) {
        noiseEvery_ = f.noiseEvery;
        noiseBytes_ = f.noiseBytes;
        // Resetting the count makes the first noise go out with the noiseEvery-th frame from now.
        framesSent_ = 0;
    }
    if (f.unplugAfterBytes)
        unplugAtLineBytes_ = bytesToHost_ + bytesFromHost_ + *f.unplugAfterBytes;
    if (f.unplugAfterMs)
        unplugAt_ = Clock::now() + std::chrono::milliseconds(*f.unplugAfterMs);
    if (f.lateMs) {
        lateMs_ = *f.lateMs;
        lateFrames_ = f.lateFrames;
    }
}

int FrameEndpoint::takeLateDelay()
{
    std::lock_guard lock(faultMutex_);
    // Each call uses up one late frame; after lateFrames_ calls, frames go without delay.
    if (lateFrames_ == 0)
        return 0;
    --lateFrames_;
    return lateMs_;
}

bool FrameEndpoint::pause(int ms)
{
    std::unique_lock lock(queueMutex_);
    // wait_for returns true when stop or unplug ended the wait, which becomes false here; a plain
    // timeout gives true.
    return !queueReady_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_ || unplugged_; });
}

int FrameEndpoint::receiveTimeoutMs()
{
    std::lock_guard lock(faultMutex_);
    if (!unplugAt_)
        return POLL_MS; // wakes now and then to pick up a deadline armed while waiting
    // Rounding up turns a deadline 0.3 ms away into a 1 ms wait, not 0. A deadline that has passed
    // clamps to 0, so the poll returns at once and unplugDue fires.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*unplugAt_ - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, POLL_MS));
}

bool FrameEndpoint::unplugDue()
{
    std::lock_guard lock(faultMutex_);
    return unplugAt_ && Clock::now() >= *unplugAt_;
}

std::size_t FrameEndpoint::allowance(std::size_t count)
{
    std::lock_guard lock(faultMutex_);
    if (!unplugAtLineBytes_)
        return count;
    const std::uint64_t used = bytesToHost_ + bytesFromHost_;
    // For example, a budget of 500, 490 bytes used and a count of 64 give 10; at 500 or more used,
    // the result is 0.
    return used >= *unplugAtLineBytes_ ? 0 : std::size_t(std::min<std::uint64_t>(count, *unplugAtLineBytes_ - used));
}

void FrameEndpoint::applyByteFault(ArmedByteFault& fault, std::uint64_t position, std::vector<unsigned char>& bytes,
                                   bool toHost)
{
    const std::uint64_t end = position + bytes.size();
    // The flip is applied before the drop because both indexes are measured on the batch as
    // received; erasing first would shift a later flip onto the wrong byte.
    if (fault.flipAt && *fault.flipAt >= position && *fault.flipAt < end) {
        unsigned char& b = bytes[std::size_t(*fault.flipAt - position)];
        b = flipped(b, fault.flipMask, toHost && transport_->parserMode() == PARSER_MODE_ESCAPED);
        fault.flipAt.reset();
    }
    // The direction's counter already includes a dropped byte, so fault positions count bytes
    // offered to the line, not bytes delivered.
    if (fault.dropAt && *fault.dropAt >= position && *fault.dropAt < end) {
        bytes.erase(bytes.begin() + std::ptrdiff_t(*fault.dropAt - position));
        fault.dropAt.reset();
    }
}

void FrameEndpoint::record(std::vector<std::uint8_t>& log, const unsigned char* bytes, std::size_t count)
{
    if (!recordWire_)
        return;
    std::lock_guard lock(logMutex_);
    // Both logs share logMutex_ with received(), sent() and clearLogs().
    log.insert(log.end(), bytes, bytes + count);
}

template <typename Answer>
void FrameEndpoint::answerTogether(Answer answer)
{
    {
        std::lock_guard lock(queueMutex_);
        answering_ = true;
    }
    answer();
    bool queued = false;
    {
        std::lock_guard lock(queueMutex_);
        answering_ = false;
        queued = !queue_.empty();
    }
    if (queued)
        queueReady_.notify_one();
}

void FrameEndpoint::receiveLoop()
{
    PacketParser parser;
    int mode = -1;
    std::uint64_t session = transport_->session();
    // Large enough for the unpaced batch size of 65536, the largest read ever asked for.
    std::vector<unsigned char> buffer(65536);
    bool backlog = false; // the last read filled its batch: more was waiting behind it
    for (;;) {
        const std::size_t want = rxPacer_.batchBytes();
        const Clock::time_point asked = Clock::now();
        const int n = transport_->read(buffer.data(), want, receiveTimeoutMs());
        // Having to wait means the line went idle: the bytes are new, not a backlog.
        if (Clock::now() - asked > IDLE_READ)
            backlog = false;
        // A negative count means the transport was closed, which ends the loop.
        if (n < 0)
            return;
        // The check runs even when no bytes arrived, because a TCP accept returns 0. Answers still
        // queued for the old host are discarded.
        if (transport_->session() != session) {
            session = transport_->session();
            parser.setMode(mode = transport_->parserMode());
            {
                std::lock_guard lock(queueMutex_);
                queue_.clear();
            }
            if (onNewHost_)
                onNewHost_();
        }
        // This check runs after every read, including timeouts, which is why receive waits are
        // kept short.
        if (unplugDue()) {
            unplug();
            return;
        }
        if (n == 0)
            continue;
        const std::size_t allowed = allowance(std::size_t(n));
        // The received log holds bytes as read, before host-side faults and XON/XOFF removal, up
        // to the allowance.
        record(receivedLog_, buffer.data(), allowed);
        // Bytes beyond the allowance are not logged, counted or parsed.
        std::vector<unsigned char> bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(allowed));
        {
            std::lock_guard lock(faultMutex_);
            const std::uint64_t position = bytesFromHost_;
            bytesFromHost_ += allowed;
            applyByteFault(fromHostFault_, position, bytes, false);
        }
        rxPacer_.pass(allowed, backlog);
        // A read that filled its batch means more data was probably waiting, so the next batch is
        // booked right after this one.
        backlog = std::size_t(n) == want;

        const int now = transport_->parserMode();
        if (now != mode)
            parser.setMode(mode = now);
        if (mode == PARSER_MODE_ESCAPED) // flow-control characters are the line's, never data
            std::erase_if(bytes, [](unsigned char b) { return b == FRAME_XON || b == FRAME_XOFF; });
        parser.feed(bytes.data(), int(bytes.size()));
        // Every frame from this read is answered before the sender may start sending.
        answerTogether([&] {
            while (parser.hasPacket())
                onFrame_(parser.takePacket());
        });
        // The allowed part has already been delivered; the line is unplugged after it.
        if (allowed < std::size_t(n)) {
            unplug();
            return;
        }
    }
}

std::vector<unsigned char> FrameEndpoint::wireBytes(const std::vector<unsigned char>& frame, int parserMode)
{
    std::vector<unsigned char> bytes;
    {
        std::lock_guard lock(faultMutex_);
        // With noiseEvery_ at 3, noise goes before the 3rd, 6th, 9th frame and so on after arming.
        if (noiseEvery_ && ++framesSent_ % std::uint64_t(noiseEvery_) == 0) {
            // i advances only for usable bytes, so rejected draws are skipped and exactly
            // noiseBytes_ bytes are added.
            for (int i = 0; i < noiseBytes_;) {
                noiseSeed_ = noiseSeed_ * 6364136223846793005ULL + 1442695040888963407ULL;
                // Advances the 64-bit generator state and uses its top byte.
                const unsigned char b = static_cast<unsigned char>(noiseSeed_ >> 56);
                if (usableAsNoise(b)) {
                    bytes.push_back(b);
                    ++i;
                }
            }
        }
    }
    // Noise goes out unescaped, ahead of the frame.
    if (parserMode == PARSER_MODE_ESCAPED) {
        const std::vector<unsigned char> escaped = escapePacket(frame);
        bytes.insert(bytes.end(), escaped.begin(), escaped.end());
    } else {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

void FrameEndpoint::sendLoop()
{
    for (;;) {
        std::deque<std::vector<unsigned char>> frames;
        // Frames that were already queued before this wait piled up during the previous burst.
        bool backlog = false; // frames were queued while the last burst went out
        {
            std::unique_lock lock(queueMutex_);
            backlog = !queue_.empty();
            queueReady_.wait(lock, [&] { return stopping_ || unplugged_ || (!queue_.empty() && !answering_); });
            if (stopping_ || unplugged_)
                return;
            // The swap takes every queued frame at once and leaves the queue empty for send().
            frames.swap(queue_);
        }
        // Everything queued goes out back to back: a burst of small answers costs one
        // wake-up per batch, not one per frame.
        const int mode = transport_->parserMode();
        std::vector<unsigned char> bytes;
        for (const std::vector<unsigned char>& frame : frames) {
            if (const int late = takeLateDelay()) {
                // The bytes gathered so far go out before the delay, so only the late frame and
                // the frames after it are held back.
                if (!sendPaced(bytes, backlog) || !pause(late))
                    return;
                bytes.clear();
            }
            const std::vector<unsigned char> wire = wireBytes(frame, mode);
            bytes.insert(bytes.end(), wire.begin(), wire.end());
        }
        if (!sendPaced(bytes, backlog))
            return;
    }
}

bool FrameEndpoint::sendPaced(const std::vector<unsigned char>& bytes, bool backlog)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(txPacer_.batchBytes(), bytes.size() - done);
        const std::size_t allowed = allowance(want);
        std::vector<unsigned char> batch(bytes.begin() + std::ptrdiff_t(done),
                                         bytes.begin() + std::ptrdiff_t(done + allowed));
        // done advances by want even when less was allowed; in that case the check below ends the
        // loop.
        done += want;
        {
            std::lock_guard lock(faultMutex_);
            const std::uint64_t position = bytesToHost_;
            bytesToHost_ += allowed;
            applyByteFault(toHostFault_, position, batch, true);
        }
        // Within one call, every batch after the first follows the one before it back to back
        // (done exceeds want from the second batch on).
        txPacer_.pass(allowed, backlog || done > want);
        // The sent log holds bytes after to-host faults, exactly as written.
        record(sentLog_, batch.data(), batch.size());
        // A batch emptied by the allowance or by a drop skips the write.
        if (!batch.empty() && !transport_->write(batch.data(), batch.size()))
            return false;
        if (allowed < want) {
            unplug();
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> FrameEndpoint::received() const
{
    std::lock_guard lock(logMutex_);
    // The caller gets a copy, so the log can keep growing while the caller reads it.
    return receivedLog_;
}

std::vector<std::uint8_t> FrameEndpoint::sent() const
{
    std::lock_guard lock(logMutex_);
    return sentLog_;
}

void FrameEndpoint::clearLogs()
{
    std::lock_guard lock(logMutex_);
    receivedLog_.clear();
    sentLog_.clear();
}

} // namespace vsim

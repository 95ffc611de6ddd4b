/*
 * Receives a GPS receiver image in pieces and simulates programming it. An initial command sets
 * the parameters and clears any earlier image. Data commands append pieces up to the announced
 * size, and a verify command checks an FCS list against the bytes received. A program command,
 * accepted only once the image is complete, writes a paced sequence of progress values into the
 * slot buffer. The mutex guards parameters, image and counter, which the accessors read from other
 * threads.
 */
#include "sim/flash/gps_image_receiver.h"

#include <algorithm>
#include <cstring>

#include "link/memory_access.h"
#include "sim/flash/fcs_list.h"

namespace vsim {

namespace {

constexpr std::uint32_t POWER_MODE_DEFAULT = 0xFFFF;

bool ValidParameters(const GpsImageParameters& p)
{
    // The image must be non-empty and at most GPS_IMAGE_SIZE_MAX, clockOut 0 or 1, and powerMode 0
    // to 3 or the default marker.
    return p.imageSize > 0 && p.imageSize <= GPS_IMAGE_SIZE_MAX && p.clockOut <= 1 &&
           (p.powerMode <= 3 || p.powerMode == POWER_MODE_DEFAULT);
}

} // namespace

GpsImageReceiver::GpsImageReceiver(TargetMemory& memory, FlashTiming timing) : memory_(memory), timing_(timing) {}

bool GpsImageReceiver::handles(std::uint32_t code)
{
    return code == FPC_CMD_IMAGE_INITIAL || code == FPC_CMD_IMAGE_DATA || code == FPC_CMD_IMAGE_VERIFY ||
           code == FPC_CMD_IMAGE_PROGRAM;
}

void GpsImageReceiver::prepare(int slot, const FPC_COMMAND_DATA_T& command)
{
    // Only a program command whose buffer lies in the slot gets the busy marker; everything else
    // leaves RAM alone.
    if (command.command != FPC_CMD_IMAGE_PROGRAM || !IsSlotBuffer(slot, command.ramAddress, command.size))
        return;
    unsigned char word[4];
    StoreLe32(word, GPS_PROGRESS_BUSY);
    memory_.write(command.ramAddress, word, sizeof word);
}

bool GpsImageReceiver::run(int slot, const FPC_COMMAND_DATA_T& command)
{
    switch (command.command) {
    case FPC_CMD_IMAGE_INITIAL:
        return initial(slot, command);
    case FPC_CMD_IMAGE_DATA:
        return data(slot, command);
    case FPC_CMD_IMAGE_VERIFY:
        return verify(slot, command);
    case FPC_CMD_IMAGE_PROGRAM:
        return program(slot, command);
    default:
        return false;
    }
}

bool GpsImageReceiver::initial(int slot, const FPC_COMMAND_DATA_T& command)
{
    if (command.size != FPC_IMAGE_INITIAL_SIZE || !IsSlotBuffer(slot, command.ramAddress, command.size))
        return false;
    unsigned char raw[FPC_IMAGE_INITIAL_SIZE];
    if (!memory_.read(command.ramAddress, raw, sizeof raw))
        return false;
    const GpsImageParameters p{LoadLe32(raw), LoadLe32(raw + 4), LoadLe32(raw + 8), LoadLe32(raw + 12)};
    std::lock_guard lock(mutex_);
    // The earlier state is dropped before validation, so a failed initial leaves the receiver
    // uninitialised and later data and program commands fail.
    initialised_ = false;
    image_.clear();
    if (!ValidParameters(p))
        return false;
    parameters_ = p;
    initialised_ = true;
    return true;
}

bool GpsImageReceiver::data(int slot, const FPC_COMMAND_DATA_T& command)
{
    if (command.size == 0 || command.size > FPC_IMAGE_PIECE_MAX || !IsSlotBuffer(slot, command.ramAddress, command.size))
        return false;
    std::vector<std::uint8_t> piece(command.size);
    if (!memory_.read(command.ramAddress, piece.data(), piece.size()))
        return false;
    std::lock_guard lock(mutex_);
    // Comparing against imageSize - received keeps the image within the announced size, and the
    // subtraction cannot underflow since the image never grows past it. With imageSize 1000 and
    // 900 received, a 200-byte piece fails and nothing is appended.
    if (!initialised_ || piece.size() > parameters_.imageSize - image_.size())
        return false;
    image_.insert(image_.end(), piece.begin(), piece.end());
    return true;
}

bool GpsImageReceiver::verify(int slot, const FPC_COMMAND_DATA_T& command)
{
    if (command.size > PROGRAMMER_BUFFER_SIZE / FPC_FCS_ENTRY_SIZE ||
        !IsSlotBuffer(slot, command.ramAddress, command.size * FPC_FCS_ENTRY_SIZE))
        return false;
    // Works on a copy taken under the lock. With the received size as the content limit, entries
    // beyond what has arrived make the list invalid.
    const std::vector<std::uint8_t> received = image();
    const auto readImage = [&received](std::uint32_t offset, void* out, std::uint32_t length) {
        // A zero length skips memcpy, which matters when nothing has been received and data() may
        // be null.
        if (length > 0)
            std::memcpy(out, received.data() + offset, length);
    };
    return CheckFcsList(memory_, command.ramAddress, command.size, std::uint32_t(received.size()), readImage) ==
           FcsListResult::Match;
}

std::vector<std::uint32_t> GpsImageReceiver::progressSequence()
{
    // Like a receiver's status word: a busy marker while it hand-shakes, progress in
    // steps of 5 with each value reported more than once and busy markers between
    // some of them, then 95 and 100.
    std::vector<std::uint32_t> sequence{GPS_PROGRESS_BUSY, 0, 0};
    // Each value from 5 to 90 appears twice, with a busy marker after 20, 40, 60 and 80, giving 3
    // + 36 + 4 + 2 = 45 values in all.
    for (std::uint32_t percent = 5; percent <= 90; percent += 5) {
        sequence.push_back(percent);
        sequence.push_back(percent);
        if (percent % 20 == 0)
            sequence.push_back(GPS_PROGRESS_BUSY);
    }
    sequence.push_back(95);
    sequence.push_back(100);
    return sequence;
}

bool GpsImageReceiver::program(int slot, const FPC_COMMAND_DATA_T& command)
{
    if (command.size != FPC_IMAGE_PROGRESS_SIZE || !IsSlotBuffer(slot, command.ramAddress, command.size))
        return false;
    std::uint32_t imageSize;
    {
        std::lock_guard lock(mutex_);
        // Programming needs a successful initial and exactly the announced number of bytes.
        if (!initialised_ || image_.size() != parameters_.imageSize)
            return false;
        imageSize = parameters_.imageSize;
    }
    const std::vector<std::uint32_t> sequence = progressSequence();
    // The modelled total is split evenly over the values. With realistic timing and a 256 KiB
    // image, 500 + 4 * 256 = 1524 ms, about 33.9 ms for each of the 45 values.
    const double stepMs = timing_.gpsProgramDurationMs(imageSize) / double(sequence.size());
    pacer_.beginSeries();
    for (const std::uint32_t value : sequence) {
        // Each wait comes before its write, so the marker prepare wrote stays for the first step.
        pacer_.spend(stepMs);
        unsigned char word[4];
        StoreLe32(word, value);
        if (!memory_.write(command.ramAddress, word, sizeof word))
            return false;
    }
    std::lock_guard lock(mutex_);
    // The count only rises when every progress word was written.
    ++programmed_;
    return true;
}

GpsImageParameters GpsImageReceiver::parameters() const
{
    std::lock_guard lock(mutex_);
    return parameters_;
}

std::vector<std::uint8_t> GpsImageReceiver::image() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

int GpsImageReceiver::programmedCount() const
{
    std::lock_guard lock(mutex_);
    return programmed_;
}

void GpsImageReceiver::suspendDelays(bool suspended) { pacer_.setSuspended(suspended); }

} // namespace vsim

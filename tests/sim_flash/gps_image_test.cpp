/*
 * Drives the programmer's GPS image path. An initial command announces the image, data commands
 * carry it in pieces, and a verify command checks it against an FCS list. A program command then
 * reports its progress in a RAM word that the host polls. GpsImageTest wraps these steps. The
 * tests cover the full successful flow, the shape of the receiver's progress sequence, and
 * refusals of images whose sizes or parameters do not add up.
 */
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "link/fcs.h"
#include "sim/flash/gps_image_receiver.h"
#include "tests/sim_flash/programmer_fixture.h"

namespace vsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class GpsImageTest : public ProgrammerTest {
protected:
    std::optional<std::uint32_t> initial(int slot, std::uint32_t imageSize, std::uint32_t powerMode = 0xFFFF)
    {
        // Writes the four words 1, imageSize, 1 and powerMode into the slot's buffer, then runs
        // the initial command over those 16 bytes.
        for (std::uint32_t i = 0; const std::uint32_t word : {1u, imageSize, 1u, powerMode})
            memory.setWord(buffer(slot) + 4 * i++, word);
        return run(slot, {FPC_CMD_IMAGE_INITIAL, 0, buffer(slot), 16});
    }

    // Sends the image in pieces of at most 64 KiB, alternating slots from slot 1 on.
    void sendImage(const Bytes& image)
    {
        int slot = 1;
        // For 0x24000 bytes in 64 KiB pieces, this sends 0x10000 in slot 1, then 0x10000 in slot
        // 0, then 0x4000 in slot 1, and each must end with its slot's done event.
        for (std::size_t at = 0; at < image.size(); at += FPC_IMAGE_PIECE_MAX, slot ^= 1) {
            const Bytes piece(image.begin() + at, image.begin() + std::min(image.size(), at + FPC_IMAGE_PIECE_MAX));
            fillBuffer(slot, 0, piece);
            ASSERT_EQ(run(slot, {FPC_CMD_IMAGE_DATA, 0, buffer(slot), std::uint32_t(piece.size())}), FPC_EVENT_DONE[slot]);
        }
    }

    // Lists the image in FPC_FCS_PIECE_MAX pieces, with offsets taken from the start of the image.
    // Bit 4 of the FCS in entry corruptEntry is flipped; the default ~0u matches no entry.
    std::optional<std::uint32_t> verify(int slot, const Bytes& image, std::uint32_t corruptEntry = ~0u)
    {
        std::uint32_t entries = 0;
        for (std::size_t at = 0; at < image.size(); at += FPC_FCS_PIECE_MAX, ++entries) {
            const auto length = std::uint32_t(std::min<std::size_t>(FPC_FCS_PIECE_MAX, image.size() - at));
            std::uint32_t fcs = FCSCalculate(const_cast<std::uint8_t*>(image.data()) + at, int(length));
            if (entries == corruptEntry)
                fcs ^= 0x10;
            memory.setWord(buffer(slot) + entries * 12, std::uint32_t(at));
            memory.setWord(buffer(slot) + entries * 12 + 4, length);
            memory.setWord(buffer(slot) + entries * 12 + 8, fcs);
        }
        return run(slot, {FPC_CMD_IMAGE_VERIFY, 0, buffer(slot), entries});
    }
};

TEST_F(GpsImageTest, ReceivesVerifiesAndProgramsTheImage)
{
    const Bytes image = Pattern(0x24000, 17);
    ASSERT_EQ(initial(0, std::uint32_t(image.size())), 0xF0u);
    sendImage(image);
    EXPECT_EQ(verify(0, image), 0xF0u);
    // With entry 2 corrupted, slot 1 fails, and the receiver writes its own FCS into that entry's
    // third word at 2*12+8.
    EXPECT_EQ(verify(1, image, 2), 0xE1u);
    EXPECT_EQ(memory.word(buffer(1) + 2 * 12 + 8),
              FCSCalculate(const_cast<std::uint8_t*>(image.data()) + 2 * FPC_FCS_PIECE_MAX, int(FPC_FCS_PIECE_MAX)))
        << "the failing entry carries the receiver's FCS";

    // The host's loop: poll the progress word, skip busy markers and repeats, stop at 95 or more.
    memory.setWord(buffer(0), 99); // stale data from an earlier command must not read as progress
    // post returns without waiting for the event, so the loop can watch the progress word while
    // the command runs.
    post(0, {FPC_CMD_IMAGE_PROGRAM, 0, buffer(0), 4});
    std::uint32_t last = ~0u;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the progress stopped at " << last;
        const std::uint32_t value = memory.word(buffer(0));
        // Busy markers (above 0xFFFFFF) and repeats of the last value are skipped without updating
        // `last`.
        if (value > 0xFFFFFF || value == last) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_NE(value, 99u) << "the progress word was not reset when the command was taken";
        last = value;
        if (value >= 95)
            break;
    }
    // Once the poll stops at 95 or more, the done event follows, and by then the word must read
    // 100.
    EXPECT_EQ(events.next(), 0xF0u);
    EXPECT_EQ(memory.word(buffer(0)), 100u);

    const auto log = programmer->log();
    EXPECT_EQ(log.back().code, 0xF0u);
    EXPECT_EQ(log[log.size() - 2].code, FPC_CMD_IMAGE_PROGRAM);
}

TEST(GpsProgress, MovesLikeAReceiverStatusWord)
{
    const auto sequence = GpsImageReceiver::progressSequence();
    EXPECT_TRUE(std::count(sequence.begin(), sequence.end(), GPS_PROGRESS_BUSY) >= 2);
    EXPECT_TRUE(std::adjacent_find(sequence.begin(), sequence.end()) != sequence.end()) << "values repeat";
    std::uint32_t highest = 0;
    // The last two values stay out of this loop and are checked below as 95 then 100. Every
    // non-busy value before them must be no lower than the one before and below 95.
    for (std::size_t i = 0; i + 2 < sequence.size(); ++i) {
        if (sequence[i] == GPS_PROGRESS_BUSY)
            continue;
        EXPECT_GE(sequence[i], highest) << "progress never goes back";
        EXPECT_LT(sequence[i], 95u) << "only the last two values end the host's poll";
        highest = sequence[i];
    }
    EXPECT_EQ(sequence[sequence.size() - 2], 95u);
    EXPECT_EQ(sequence.back(), 100u);
}

TEST_F(GpsImageTest, RefusesImagesThatDoNotAddUp)
{
    // Failed initial commands in slot 0 do not block a later valid one, which is accepted in slot
    // 1.
    EXPECT_EQ(initial(0, 0), 0xE0u) << "an empty image";
    EXPECT_EQ(initial(0, 0x1000, 4), 0xE0u) << "a power mode the receiver does not have";
    ASSERT_EQ(initial(1, 0x1000), 0xF1u);

    fillBuffer(0, 0, Pattern(0x800, 1));
    // Only 0x800 of the announced 0x1000 bytes arrive, so programming is refused. A further 0x801
    // would make 0x1001, one byte over the announced size.
    EXPECT_EQ(run(0, {FPC_CMD_IMAGE_DATA, 0, buffer(0), 0x800}), 0xF0u);
    EXPECT_EQ(run(1, {FPC_CMD_IMAGE_PROGRAM, 0, buffer(1), 4}), 0xE1u) << "half an image is not programmed";
    EXPECT_EQ(run(0, {FPC_CMD_IMAGE_DATA, 0, buffer(0), 0x801}), 0xE0u) << "more than the announced size";
    EXPECT_EQ(run(0, {FPC_CMD_IMAGE_DATA, 0, buffer(0), FPC_IMAGE_PIECE_MAX + 1}), 0xE0u) << "a piece over 64 KiB";
}

} // namespace
} // namespace vsim::test

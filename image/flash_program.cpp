#include "image/flash_program.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "image/chip_info.h"
#include "image/flash_plan.h"
#include "image/planned_image.h"
#include "image/lod_data.h"
#include "link/count_down_timer.h"
#include "link/memory_access.h"
#include "link/read_back_write.h"
#include "link/target_connection.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {

constexpr unsigned int SECTOR_SIZE = 4096;
constexpr unsigned int ALL_SUB_BLOCKS = 0xFFFF;
constexpr unsigned int IMAGE_PROGRESS_MAX_VALID = 0xFFFFFF;
constexpr unsigned int IMAGE_PROGRESS_DONE = 95;
constexpr unsigned int IMAGE_PROGRESS_READ_TIMEOUT = 100;
// Nothing the poll accepts as progress: written before the command is posted
// so that whatever the buffer held before is not taken for a progress value.
constexpr unsigned int IMAGE_PROGRESS_UNSET = 0xFFFFFFFF;
// Between two reads of the progress word the poll listens for the completion
// event: a connection drops events that arrive while it waits for a read
// response, so the reads are spaced out rather than back to back.
constexpr unsigned int IMAGE_PROGRESS_POLL_MS = 100;

std::vector<unsigned char> EncodeWords(const std::vector<std::uint32_t>& words)
{
    std::vector<unsigned char> bytes(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        StoreLe32(bytes.data() + 4 * i, words[i]);
    return bytes;
}

std::vector<unsigned char> EncodeChecks(const std::vector<FlashCheck>& checks)
{
    std::vector<std::uint32_t> words;
    words.reserve(checks.size() * FPC_FCS_ENTRY_WORDS);
    for (const FlashCheck& check : checks)
        words.insert(words.end(), {check.offset, check.length, check.fcs});
    return EncodeWords(words);
}

} // namespace

// Told by the erase-and-program loop what it posts: the plain run traces each
// command, the timed run measures it.
class FlashProgram::ChunkHook {
public:
    virtual ~ChunkHook() = default;
    // The previous command is done; `cmd` is about to go out in `slot`.
    virtual void beforePost(const FPC_COMMAND_DATA_T& cmd, int slot) = 0;
    // `cmd` has gone out in `slot`.
    virtual void afterPost(const FPC_COMMAND_DATA_T& cmd, int slot) = 0;
    // The last command is done.
    virtual void afterLast() = 0;
};

class FlashProgram::TracedChunks : public FlashProgram::ChunkHook {
public:
    explicit TracedChunks(const FlashProgram& program) : program_(program) {}
    void beforePost(const FPC_COMMAND_DATA_T& cmd, int slot) override
    {
        VosselTrace(0, "Flash erase program %d (#%d) 0x%08x, size 0x%x, use ram 0x%08x", program_.elapsedMs(), slot,
                    cmd.flashOffset, cmd.size, cmd.ramAddress);
    }
    void afterPost(const FPC_COMMAND_DATA_T&, int) override {}
    void afterLast() override {}

private:
    const FlashProgram& program_;
};

// Each command's time runs from its posting to the completion that lets the
// next one go out (or, for the last, to its own completion).
class FlashProgram::TimedChunks : public FlashProgram::ChunkHook {
public:
    explicit TimedChunks(FlashProgram& program) : program_(program) {}
    void beforePost(const FPC_COMMAND_DATA_T&, int) override { reportLast(); }
    void afterPost(const FPC_COMMAND_DATA_T& cmd, int slot) override
    {
        last_ = Posted{CountDownTimer(0), slot, cmd.flashOffset, cmd.size};
    }
    void afterLast() override { reportLast(); }

private:
    struct Posted {
        CountDownTimer timer;
        int slot;
        unsigned int offset;
        unsigned int size;
    };

    void reportLast()
    {
        if (!last_)
            return;
        const auto elapsed = static_cast<int>(last_->timer.elapsed());
        emit program_.eraseProgramTime(elapsed, last_->size == SECTOR_SIZE);
        if (static_cast<unsigned int>(elapsed) < program_.preferEraseProgramTime_)
            return;
        VosselTrace(0, "Flash erase program %dms (#%d) 0x%08x, size 0x%x, use ram 0x%08x", elapsed, last_->slot,
                    last_->offset, last_->size, program_.slotRamAddress(last_->slot));
        emit program_.eraseProgramTimeTooLong();
    }

    FlashProgram& program_;
    std::optional<Posted> last_;
};

FlashProgram::FlashProgram(TargetConnection* connection, ChipInfo* chip, QObject* parent)
    : QObject(parent),
      connection_(connection),
      chip_(chip),
      access_(std::make_unique<FPC_ACCESS_T>()),
      startEvents_{FPC_EVENT_START_FAILED, FPC_EVENT_STARTED},
      creationTime_(CountDownTimer::now())
{
    for (int slot = 0; slot < 2; ++slot)
        doneEvents_[slot] = {FPC_EVENT_FAILED[slot], FPC_EVENT_DONE[slot]};
    static_assert(sizeof(FPC_ACCESS_T) == FPC_RECORD_SIZE);
    static_assert(offsetof(FPC_ACCESS_T, commands) == FPC_RECORD_SLOT_OFFSET[0]);
    static_assert(offsetof(FPC_ACCESS_T, commands) + sizeof(FPC_COMMAND_DATA_T) == FPC_RECORD_SLOT_OFFSET[1]);
    static_assert(offsetof(FPC_ACCESS_T, ramBuffers) == FPC_RECORD_BUFFER_OFFSET[0]);
    static_assert(offsetof(FPC_ACCESS_T, ramBuffers) + 4 == FPC_RECORD_BUFFER_OFFSET[1]);
}

FlashProgram::~FlashProgram() = default;

void FlashProgram::stop()
{
    stopRequested_.store(true);
}

void FlashProgram::setWaitEventTimeout(unsigned int ms)
{
    waitEventTimeout_ = ms;
}

void FlashProgram::setSkipUnchanged(bool skip)
{
    skipUnchanged_ = skip;
}

ProgramCounts FlashProgram::lastProgramCounts() const
{
    return lastCounts_;
}

void FlashProgram::setPreferEraseProgramTime(unsigned int ms)
{
    preferEraseProgramTime_ = ms;
}

int FlashProgram::elapsedMs() const
{
    return static_cast<int>(CountDownTimer::now() - creationTime_);
}

bool FlashProgram::usbMode() const
{
    return (connection_->connectionMode() & CONNECTION_USB) != 0;
}

unsigned int FlashProgram::slotRamAddress(int slot) const
{
    return access_->ramBuffers[slot];
}

// Every operation but checkStart needs a link, a chip and a known mailbox.
int FlashProgram::readiness() const
{
    if (!connection_ || !chip_)
        return TARGET_ERR_NO_DEVICE;
    if (!started_)
        return TARGET_ERR_NULL_POINTER;
    return 0;
}

int FlashProgram::checkStart()
{
    if (!connection_ || !chip_)
        return TARGET_ERR_NO_DEVICE;
    VosselTrace(0, "FlashProgram check start ......");
    unsigned int event = 0;
    int r = connection_->waitAnyEvent(startEvents_, event, startEventTimeout_);
    if (r != 0)
        return r;
    VosselTrace(0, "Flash wait start event 0x%08x", event);
    if (event == FPC_EVENT_START_FAILED)
        return TARGET_ERR_FAILED;
    r = getAccess();
    if (r != 0)
        return r;
    pendingSlot_ = -1;
    currentSlot_ = 0;
    started_ = true;
    return 0;
}

int FlashProgram::getAccess()
{
    int r = chip_->getFlashAccessAddress(accessAddress_);
    if (r != 0)
        return r;
    VosselTrace(0, "Flash access at 0x%x", accessAddress_);
    unsigned char record[FPC_RECORD_SIZE];
    r = connection_->readBlock(accessAddress_, record, FPC_RECORD_SIZE, DEFAULT_TIMEOUT);
    if (r != 0)
        return r;
    auto* words = reinterpret_cast<std::uint32_t*>(access_.get());
    for (unsigned int i = 0; i < FPC_RECORD_SIZE / 4; ++i)
        words[i] = LoadLe32(record + 4 * i);
    return 0;
}

FPC_COMMAND_DATA_T* FlashProgram::buildCommand(unsigned int command)
{
    FPC_COMMAND_DATA_T* cmd = &access_->commands[currentSlot_];
    *cmd = FPC_COMMAND_DATA_T{};
    cmd->command = command;
    cmd->ramAddress = slotRamAddress(currentSlot_);
    return cmd;
}

// The target address of the command's slot in the programmer's record.
unsigned int FlashProgram::commandAddress(const FPC_COMMAND_DATA_T* cmd) const
{
    const auto offset = static_cast<unsigned int>(reinterpret_cast<const unsigned char*>(cmd) -
                                                  reinterpret_cast<const unsigned char*>(access_.get()));
    return accessAddress_ + offset;
}

// Words 1..4 of the command into its slot; the programmer looks at them only
// once the command word follows.
int FlashProgram::writeCommandParams(const FPC_COMMAND_DATA_T* cmd)
{
    std::vector<unsigned char> params = EncodeWords({cmd->flashOffset, cmd->ramAddress, cmd->size, cmd->mask});
    return WriteBlockReadBack(connection_, commandAddress(cmd) + 4, params.data(),
                              static_cast<unsigned int>(params.size()));
}

// Writes the command into its slot of the target's record; the caller then
// swaps the slots.
int FlashProgram::sendFpdCommand(FPC_COMMAND_DATA_T* cmd)
{
    if (const int r = writeCommandParams(cmd); r != 0)
        return r;
    // The command word goes last: writing it hands the slot to the programmer.
    return connection_->write32(commandAddress(cmd), cmd->command, DEFAULT_TIMEOUT);
}

// The slot just posted is pending; the next command takes the other slot and
// its buffer, free to be filled while this one runs.
void FlashProgram::swapSlots()
{
    pendingSlot_ = currentSlot_;
    currentSlot_ ^= 1;
}

// The one way a single command goes out: the previous command completes, the
// trace line names this one, the command is posted and the slots swap.
int FlashProgram::postCommand(FPC_COMMAND_DATA_T* cmd, const std::function<void()>& trace)
{
    int r = waitFpcCommandDone();
    if (r != 0)
        return r;
    if (trace)
        trace();
    if ((r = sendFpdCommand(cmd)) != 0)
        return r;
    swapSlots();
    return 0;
}

// postCommand, then waits for the command's own completion.
int FlashProgram::runCommand(FPC_COMMAND_DATA_T* cmd, const std::function<void()>& trace)
{
    const int r = postCommand(cmd, trace);
    return r != 0 ? r : waitFpcCommandDone();
}

int FlashProgram::waitFpcCommandDone()
{
    return waitFpcCommandDone(waitEventTimeout_);
}

// A failure event completes the command as well: the slot is free again and
// the next operation does not wait for an event that will never come.
int FlashProgram::waitFpcCommandDone(unsigned int timeoutMs)
{
    if (pendingSlot_ < 0)
        return 0;
    unsigned int event = 0;
    const int r = connection_->waitAnyEvent(doneEvents_[pendingSlot_], event, timeoutMs);
    if (r != 0)
        return r;
    const bool done = event == FPC_EVENT_DONE[pendingSlot_];
    pendingSlot_ = -1;
    return done ? 0 : TARGET_ERR_FLASH_PROGRAM;
}

int FlashProgram::run(LodData* image, bool checkBoot, bool sendEnd, bool flashTest)
{
    image_ = image;
    if (!image)
        return TARGET_ERR_NO_DEVICE;
    int r = readiness();
    if (r != 0)
        return r;
    VosselTrace(0, "FlashProgram started ......");
    FlashPlan plan;
    if ((r = BuildProgramPlan(*image, plan)) != 0)
        return r;
    if (flashTest) {
        TimedChunks timed(*this);
        r = programChanged(plan, timed);
    } else {
        TracedChunks traced(*this);
        r = programChanged(plan, traced);
    }
    if (r == 0)
        r = verifyChecks(plan.checks);
    return r == 0 ? endAndCheckBoot(checkBoot, sendEnd) : r;
}

namespace {
// The caller's image, for the length of one call.
std::shared_ptr<const LodData> Borrowed(const LodData* image)
{
    return std::shared_ptr<const LodData>(image, [](const LodData*) {});
}
} // namespace

int FlashProgram::program(LodData* image)
{
    if (!image)
        return TARGET_ERR_NO_DEVICE;
    return program(PlannedImage(Borrowed(image)));
}

int FlashProgram::program(const PlannedImage& planned)
{
    image_ = &planned.image();
    int r = readiness();
    if (r != 0)
        return r;
    VosselTrace(0, "Flash program started ......");
    const FlashPlan* plan = nullptr;
    if ((r = planned.programPlan(plan)) != 0)
        return r;
    TracedChunks traced(*this);
    return programChanged(*plan, traced);
}

int FlashProgram::verify(LodData* image, bool checkBoot, bool sendEnd)
{
    if (!image)
        return TARGET_ERR_NO_DEVICE;
    return verify(PlannedImage(Borrowed(image)), checkBoot, sendEnd);
}

int FlashProgram::verify(const PlannedImage& planned, bool checkBoot, bool sendEnd)
{
    image_ = &planned.image();
    int r = readiness();
    if (r != 0)
        return r;
    VosselTrace(0, "Flash verify started ......");
    lastFailedOffset_.reset();
    r = verifyChecks(planned.verifyChecks());
    return r == 0 ? endAndCheckBoot(checkBoot, sendEnd) : r;
}

int FlashProgram::endAndCheckBoot(bool checkBoot, bool sendEnd)
{
    int r = 0;
    if (sendEnd)
        r = lodEnd();
    if (r == 0 && checkBoot)
        r = checkBootMagic();
    return r;
}

int FlashProgram::transferChunk(unsigned int ramAddress, const unsigned char* data, unsigned int chunk,
                                unsigned int mask)
{
    if (mask == ALL_SUB_BLOCKS)
        return connection_->writeBlock(ramAddress, const_cast<unsigned char*>(data), chunk, DEFAULT_TIMEOUT);
    const unsigned int sub = chunk / FPC_SUB_BLOCKS;
    for (unsigned int i = 0; i < FPC_SUB_BLOCKS; ++i) {
        if (!(mask & (1u << i)))
            continue;
        const int r = connection_->writeBlock(ramAddress + i * sub, const_cast<unsigned char*>(data + i * sub), sub,
                                              DEFAULT_TIMEOUT);
        if (r != 0)
            return r;
    }
    return 0;
}

// The double buffer: each chunk is loaded into the free slot's RAM buffer
// while the other slot's command erases and programs the chunk before it.
int FlashProgram::programPlan(const FlashPlan& plan, const std::vector<FlashChunk>& chunks, ChunkHook& hook)
{
    const std::uint64_t total = ChunkBytes(chunks);
    std::uint64_t sent = 0;
    std::optional<unsigned int> inFlight; // the chunk whose command the programmer works on
    // A failed wait for a command is that chunk's failure.
    const auto waitInFlight = [&] {
        const int r = waitFpcCommandDone();
        if (r != 0)
            lastFailedOffset_ = inFlight;
        return r;
    };
    for (const FlashChunk& chunk : chunks) {
        if (stopRequested_.load()) {
            connection_->sendQueued(); // a command posted is a command sent
            return TARGET_ERR_CANCELED;
        }
        int r = 0;
        // Over USB the previous command completes before the next chunk moves.
        if (usbMode() && (r = waitInFlight()) != 0)
            return r;
        // Load the chunk into the current slot's buffer (erased sub-blocks stay home).
        FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_ERASE_PROGRAM);
        cmd->flashOffset = chunk.offset;
        cmd->size = chunk.size;
        cmd->mask = chunk.mask;
        sent += chunk.size;
        // The chunk and its command's parameters go to the idle slot while the
        // previous command runs ...
        if ((r = transferChunk(cmd->ramAddress, plan.chunkData(chunk), chunk.size, chunk.mask)) != 0 ||
            (r = writeCommandParams(cmd)) != 0) {
            lastFailedOffset_ = chunk.offset;
            return r;
        }
        // ... and its command word once that command is done.
        if ((r = waitInFlight()) != 0)
            return r;
        const int slot = currentSlot_;
        hook.beforePost(*cmd, slot);
        // It leaves in front of the next chunk's first send, or before the
        // next wait: one send fewer per chunk on a serial line.
        if ((r = connection_->queueWrite32(commandAddress(cmd), cmd->command, DEFAULT_TIMEOUT)) != 0) {
            lastFailedOffset_ = chunk.offset;
            return r;
        }
        inFlight = chunk.offset;
        hook.afterPost(*cmd, slot);
        // ... and hand the other slot to the next chunk.
        swapSlots();
        emit programProgress(total ? static_cast<int>(sent * 100 / total) : 0);
    }
    const int r = waitInFlight();
    if (r == 0)
        hook.afterLast();
    return r;
}

// With skipping on, the chunks the flash holds already leave the plan first;
// the rest go out in the same double-buffered order.
int FlashProgram::programChanged(const FlashPlan& plan, ChunkHook& hook)
{
    lastFailedOffset_.reset();
    lastCounts_ = {static_cast<int>(plan.chunks.size()), 0};
    if (!skipUnchanged_ || plan.chunks.empty())
        return programPlan(plan, plan.chunks, hook);
    std::vector<bool> unchanged;
    const int r = findUnchangedChunks(plan, unchanged);
    if (r != 0)
        return r;
    lastCounts_.unchanged = static_cast<int>(std::count(unchanged.begin(), unchanged.end(), true));
    const std::vector<FlashChunk> changed = ChangedChunks(plan.chunks, unchanged);
    VosselTrace(0, "Flash skip %d of %d chunks unchanged", lastCounts_.unchanged, lastCounts_.chunks);
    if (changed.empty()) {
        emit programProgress(100);
        return 0;
    }
    return programPlan(plan, changed, hook);
}

// Two check commands: the first list over every chunk, the second over the
// chunks that matched the first. A chunk is unchanged when both match on it.
int FlashProgram::findUnchangedChunks(const FlashPlan& plan, std::vector<bool>& unchanged)
{
    ChunkCheckLists lists = BuildChunkCheckLists(plan);
    unchanged.assign(plan.chunks.size(), true);
    int r = checkChunks(lists.first, lists.firstChunk, unchanged);
    if (r != 0)
        return r;
    KeepMatchedChecks(unchanged, lists.second, lists.secondChunk);
    return checkChunks(lists.second, lists.secondChunk, unchanged);
}

// One check command over the list (at most 64 entries per MiB of flash, far
// below a chunk buffer) and, when it reports a mismatch, one read-back of the
// list, in which the programmer left the FCS it computed for every entry
// that differs.
int FlashProgram::checkChunks(const std::vector<FlashCheck>& checks, const std::vector<std::size_t>& chunkOf,
                              std::vector<bool>& matches)
{
    if (checks.empty())
        return 0;
    bool checked = false;
    int r = runFcsCheck(FPC_CMD_CHECK_FCS, checks, "Flash skip check %d (#%d) size 0x%x, use ram 0x%08x", &checked);
    if (r != TARGET_ERR_FLASH_PROGRAM || !checked)
        return r;
    std::vector<std::uint32_t> computed;
    if ((r = readComputedFcs(checks.size(), computed)) != 0)
        return r;
    std::vector<bool> before = matches;
    ClearMismatchedChunks(checks, chunkOf, computed, matches);
    // A failed check that names no entry refused the list rather than
    // compared it: nothing is known, so nothing is skipped.
    if (matches == before)
        for (const std::size_t chunk : chunkOf)
            matches[chunk] = false;
    return 0;
}

// Only the word of each entry that holds the computed FCS.
int FlashProgram::readComputedFcs(std::size_t count, std::vector<std::uint32_t>& computed)
{
    std::vector<unsigned int> addresses(count);
    for (std::size_t i = 0; i < count; ++i)
        addresses[i] = checkRamAddress_ + static_cast<unsigned int>(i * FPC_FCS_ENTRY_SIZE + FPC_FCS_ENTRY_FCS_OFFSET);
    std::vector<unsigned int> values;
    const int r = connection_->readWords(addresses, values, DEFAULT_TIMEOUT);
    if (r != 0)
        return r;
    computed.assign(values.begin(), values.end());
    return 0;
}

int FlashProgram::verifyChecks(const std::vector<FlashCheck>& checks)
{
    if (image_->packets().isEmpty())
        return 0;
    bool checked = false;
    const int r = runFcsCheck(FPC_CMD_CHECK_FCS, checks, "Flash verify %d (#%d) size 0x%x, use ram 0x%08x", &checked);
    if (r == TARGET_ERR_FLASH_PROGRAM && checked) {
        VosselTrace(0, "Flash verify error");
        return traceMismatches(checks);
    }
    return r;
}

int FlashProgram::checkFcs(unsigned int address, unsigned int size, unsigned int fcs)
{
    return checkFcs(1, &address, &size, &fcs);
}

int FlashProgram::checkFcs(int count, unsigned int* addresses, unsigned int* sizes, unsigned int* fcs)
{
    int r = readiness();
    if (r != 0)
        return r;
    if (count == 0)
        return 0;
    if (count < 0 || !addresses || !sizes || !fcs)
        return TARGET_ERR_PARAM;
    lastFailedOffset_.reset();
    std::vector<FlashCheck> checks;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] > FPC_FCS_PIECE_MAX)
            return TARGET_ERR_PARAM;
        checks.push_back({ChipInfo::flashOffset(addresses[i]), sizes[i], fcs[i]});
    }
    bool checked = false;
    r = runFcsCheck(FPC_CMD_CHECK_FCS, checks, "Flash FCS check %d (#%d) size 0x%x, use ram 0x%08x", &checked);
    // A failure of the previous command (a GPS image piece, say) is returned as
    // it is: the check never ran, and its buffer holds nothing to read back.
    if (r == TARGET_ERR_FLASH_PROGRAM && checked) {
        VosselTrace(0, "Flash FCS check error");
        r = traceMismatches(checks);
        return r == TARGET_ERR_FLASH_PROGRAM ? TARGET_ERR_CRC : r;
    }
    return r;
}

// Posts a check command (flash or GPS image) over the list and waits for its
// verdict; the list stays in the slot's buffer for the read-back of a failed check.
// `checked`, when given, tells whether the result is the check's own verdict
// rather than a failure of the command before it.
int FlashProgram::runFcsCheck(unsigned int command, const std::vector<FlashCheck>& checks, const char* traceFormat,
                              bool* checked)
{
    FPC_COMMAND_DATA_T* cmd = buildCommand(command);
    cmd->size = static_cast<std::uint32_t>(checks.size());
    std::vector<unsigned char> bytes = EncodeChecks(checks);
    // A dropped list would leave the check to an earlier list in the buffer.
    int r = WriteBlockReadBack(connection_, cmd->ramAddress, bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (r != 0)
        return r;
    checkRamAddress_ = cmd->ramAddress;
    if ((r = postCommand(cmd, [&] {
             VosselTrace(0, traceFormat, elapsedMs(), currentSlot_, cmd->size, cmd->ramAddress);
         })) != 0)
        return r;
    if (checked)
        *checked = true;
    return waitFpcCommandDone();
}

// The programmer writes the FCS it computed into the third word of each entry.
int FlashProgram::traceMismatches(const std::vector<FlashCheck>& checks)
{
    std::vector<std::uint32_t> computed;
    if (const int r = readComputedFcs(checks.size(), computed); r != 0)
        return r;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const FlashCheck& check = checks[i];
        if (computed[i] == check.fcs)
            continue;
        VosselTrace(0, "FCS at 0x%08x, size %d is 0x%08x, expected 0x%08x", check.offset, check.length, computed[i],
                    check.fcs);
        if (!lastFailedOffset_)
            lastFailedOffset_ = check.offset;
    }
    return TARGET_ERR_FLASH_PROGRAM;
}

int FlashProgram::postSimple(unsigned int command, const char* traceFormat)
{
    const int r = readiness();
    if (r != 0)
        return r;
    FPC_COMMAND_DATA_T* cmd = buildCommand(command);
    cmd->ramAddress = 0;
    return runCommand(cmd, [&] { VosselTrace(0, traceFormat, elapsedMs(), currentSlot_); });
}

int FlashProgram::lodEnd()
{
    return postSimple(FPC_CMD_END, "Flash end %d (#%d)");
}

int FlashProgram::shutDownChip()
{
    return postSimple(FPC_CMD_SHUTDOWN, "Shut off chip %d (#%d)");
}

int FlashProgram::checkBootMagic()
{
    const auto& packets = image_->packets();
    const auto it = std::find_if(packets.begin(), packets.end(), [](const LodPacket* p) {
        return p->size() >= 4 && ChipInfo::isFlashBootAddress(p->baseAddress);
    });
    if (it == packets.end())
        return 0;
    const unsigned int base = (*it)->baseAddress;
    VosselTrace(0, "Flash check boot magic at address 0x%08x", base);
    unsigned int word = 0;
    const int r = connection_->read32(base, word, DEFAULT_TIMEOUT);
    if (r != 0)
        return r;
    return ChipInfo::isBootMagic(word) ? 0 : TARGET_ERR_BOOT_MAGIC;
}

int FlashProgram::erase(unsigned int address, unsigned int size)
{
    int r = readiness();
    if (r != 0)
        return r;
    std::vector<FlashChunk> ranges;
    if ((r = BuildErasePlan(address, size, ranges)) != 0)
        return r;
    for (const FlashChunk& range : ranges) {
        FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_ERASE);
        cmd->flashOffset = range.offset;
        cmd->size = range.size;
        if ((r = postCommand(cmd, [&] {
                 VosselTrace(0, "Flash erase %d (#%d) 0x%08x, size 0x%x, use ram 0x%08x", elapsedMs(), currentSlot_,
                             cmd->flashOffset, cmd->size, cmd->ramAddress);
             })) != 0)
            return r;
    }
    return waitFpcCommandDone();
}

// The data travels unacknowledged: a spoiled frame is dropped by the target
// unseen, and the command would then write what its buffer held before. So the
// flash range is checked against the data afterwards and, on a mismatch,
// written once more.
int FlashProgram::overwrite(unsigned int address, unsigned char* data, unsigned int size)
{
    int r = readiness();
    if (r != 0)
        return r;
    if ((!data && size > 0) || !FitsFlashWindow(address, size))
        return TARGET_ERR_PARAM;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((r = postOverwrite(address, data, size)) != 0 || (r = waitFpcCommandDone()) != 0)
            return r;
        if ((r = checkWritten(address, data, size)) != TARGET_ERR_CRC)
            return r;
        VosselTrace(0, "Overwrite at 0x%08x did not reach the flash whole (attempt %d)", address, attempt + 1);
    }
    return r;
}

int FlashProgram::postOverwrite(unsigned int address, unsigned char* data, unsigned int size)
{
    FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_OVERWRITE);
    cmd->flashOffset = ChipInfo::flashOffset(address);
    cmd->size = size;
    const int r = connection_->writeBlock(cmd->ramAddress, data, size, DEFAULT_TIMEOUT);
    if (r != 0)
        return r;
    return postCommand(cmd, [&] {
        VosselTrace(0, "Flash overwrite %d (#%d) 0x%08x, size 0x%x, use ram 0x%08x", elapsedMs(), currentSlot_,
                    cmd->flashOffset, size, cmd->ramAddress);
    });
}

// 0 when the flash at address holds data; TARGET_ERR_CRC when it does not.
int FlashProgram::checkWritten(unsigned int address, const unsigned char* data, unsigned int size)
{
    if (size == 0)
        return 0;
    std::vector<FlashCheck> checks;
    AppendFlashChecks(checks, data, size, ChipInfo::flashOffset(address));
    bool checked = false;
    const int r = runFcsCheck(FPC_CMD_CHECK_FCS, checks, "Flash overwrite check %d (#%d) size 0x%x, use ram 0x%08x",
                              &checked);
    return r == TARGET_ERR_FLASH_PROGRAM && checked ? TARGET_ERR_CRC : r;
}

int FlashProgram::factRead(unsigned int address, void* buffer)
{
    int r = readiness();
    if (r != 0)
        return r;
    if (!buffer)
        return TARGET_ERR_PARAM;
    FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_FACT_READ);
    cmd->flashOffset = ChipInfo::flashOffset(address);
    const unsigned int ram = cmd->ramAddress;
    if ((r = runCommand(cmd, [&] {
             VosselTrace(0, "Flash factory read (#%d) at 0x%x, use ram 0x%08x", currentSlot_, cmd->flashOffset, ram);
         })) != 0)
        return r;
    return connection_->readBlock(ram, buffer, FPC_FACTORY_BLOCK_SIZE, DEFAULT_TIMEOUT);
}

int FlashProgram::factWrite(unsigned int address, void* buffer)
{
    int r = readiness();
    if (r != 0)
        return r;
    if (!buffer)
        return TARGET_ERR_PARAM;
    FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_FACT_WRITE);
    cmd->flashOffset = ChipInfo::flashOffset(address);
    if ((r = WriteBlockReadBack(connection_, cmd->ramAddress, buffer, FPC_FACTORY_BLOCK_SIZE)) != 0)
        return r;
    return runCommand(cmd, [&] {
        VosselTrace(0, "Flash factory write (#%d) at 0x%x, use ram 0x%08x", currentSlot_, cmd->flashOffset,
                    cmd->ramAddress);
    });
}

// The GPS image commands fill their buffer only once the previous command is
// done, so postCommand finds nothing left to wait for.
int FlashProgram::imageInitial(unsigned int uartId, unsigned int imageSize, bool clockOut, unsigned int powerMode)
{
    int r = readiness();
    if (r != 0)
        return r;
    VosselTrace(0, "image size=0x%x", imageSize);
    FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_IMAGE_INITIAL);
    cmd->size = FPC_IMAGE_INITIAL_SIZE;
    if ((r = waitFpcCommandDone()) != 0)
        return r;
    std::vector<unsigned char> words = EncodeWords({uartId, imageSize, clockOut ? 1u : 0u, powerMode});
    if ((r = connection_->writeBlock(cmd->ramAddress, words.data(), FPC_IMAGE_INITIAL_SIZE, DEFAULT_TIMEOUT)) != 0)
        return r;
    return runCommand(cmd, {});
}

int FlashProgram::imageSendData(const QByteArray& data, unsigned int limitMs)
{
    int r = readiness();
    if (r != 0)
        return r;
    const CountDownTimer limit(limitMs == DEFAULT_TIMEOUT ? DEFAULT_IMAGE_SEND_LIMIT_MS : limitMs);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto total = static_cast<unsigned int>(data.size());
    int index = 0;
    for (unsigned int pos = 0; pos < total;) {
        if (stopRequested_.load())
            return TARGET_ERR_CANCELED;
        if (limit.expired())
            return TARGET_ERR_TIMEOUT;
        const unsigned int piece = std::min(total - pos, FPC_IMAGE_PIECE_MAX);
        FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_IMAGE_DATA);
        cmd->size = piece;
        if ((r = waitFpcCommandDone(std::min(waitEventTimeout_, limit.remained()))) != 0)
            return r;
        if ((r = connection_->writeBlock(cmd->ramAddress, const_cast<unsigned char*>(bytes + pos), piece,
                                         DEFAULT_TIMEOUT)) != 0)
            return r;
        if ((r = postCommand(cmd, {})) != 0)
            return r;
        pos += piece;
        ++index;
        VosselTrace(0, "Send image: index=%d, length=0x%x", index, piece);
    }
    return 0;
}

int FlashProgram::imageVerify(const QByteArray& data)
{
    int r = readiness();
    if (r != 0)
        return r;
    if (data.isEmpty())
        return 0;
    std::vector<FlashCheck> checks;
    AppendFlashChecks(checks, reinterpret_cast<const unsigned char*>(data.constData()),
                      static_cast<std::size_t>(data.size()), 0);
    for (const FlashCheck& check : checks)
        VosselTrace(0, "fsc = 0x%x", check.fcs);
    return runFcsCheck(FPC_CMD_IMAGE_VERIFY, checks, "Flash verify %d (#%d) size 0x%x, use ram 0x%08x");
}

int FlashProgram::imageProgram(unsigned int limitMs)
{
    int r = readiness();
    if (r != 0)
        return r;
    const CountDownTimer limit(limitMs == DEFAULT_TIMEOUT ? DEFAULT_IMAGE_PROGRAM_LIMIT_MS : limitMs);
    FPC_COMMAND_DATA_T* cmd = buildCommand(FPC_CMD_IMAGE_PROGRAM);
    cmd->size = FPC_IMAGE_PROGRESS_SIZE;
    const unsigned int ram = cmd->ramAddress;
    if ((r = waitFpcCommandDone()) != 0)
        return r;
    if ((r = connection_->write32(ram, IMAGE_PROGRESS_UNSET, DEFAULT_TIMEOUT)) != 0)
        return r;
    if ((r = postCommand(cmd, {})) != 0)
        return r;
    VosselTrace(0, "Program image cmd has sent.");
    return pollImageProgress(ram, limit);
}

// The receiver's status word counts up to 100; values above 0xFFFFFF are not
// progress. The command is done at the first value of 95 or more, or when its
// completion event arrives between two reads.
int FlashProgram::pollImageProgress(unsigned int ramAddress, const CountDownTimer& limit)
{
    long long last = -1;
    for (;;) {
        if (limit.expired())
            return TARGET_ERR_TIMEOUT;
        int r = waitFpcCommandDone(std::min(IMAGE_PROGRESS_POLL_MS, limit.remained()));
        if (r != TARGET_ERR_TIMEOUT) {
            if (r == 0)
                emit programProgress(100);
            return r;
        }
        unsigned int value = 0;
        if ((r = connection_->read32(ramAddress, value, IMAGE_PROGRESS_READ_TIMEOUT)) != 0)
            return r;
        if (value > IMAGE_PROGRESS_MAX_VALID || value == last)
            continue;
        emit programProgress(static_cast<int>(value & 0xFFF));
        if (value >= IMAGE_PROGRESS_DONE) {
            if ((r = waitFpcCommandDone()) != 0)
                return r;
            emit programProgress(100);
            return 0;
        }
        last = value;
    }
}

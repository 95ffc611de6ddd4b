/*
 * Checks an FCS list held in target memory. ReadEntries decodes every entry (offset, length and
 * expected FCS, as three little-endian words) and refuses the whole list if any range is unusable.
 * Only then does CheckFcsList compute the FCS of each range through the caller's reader,
 * overwriting the stored FCS word of each entry that differs.
 */
#include "sim/flash/fcs_list.h"

#include <vector>

#include "link/fcs.h"
#include "link/memory_access.h"
#include "sim/flash/programmer_layout.h"

namespace vsim {

namespace {

// One decoded list entry: the content range it covers and the FCS the host expects for it.
struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t expected;
};

bool ReadEntries(TargetMemory& memory, std::uint32_t listAddress, std::uint32_t count,
                 std::uint32_t contentSize, std::vector<Entry>& entries)
{
    // The list is read in one access. A count of zero gives an empty buffer and skips the read, so
    // an empty list succeeds with no entries.
    std::vector<unsigned char> raw(std::size_t(count) * FPC_FCS_ENTRY_SIZE);
    if (!raw.empty() && !memory.read(listAddress, raw.data(), raw.size()))
        return false;
    entries.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = raw.data() + std::size_t(i) * FPC_FCS_ENTRY_SIZE;
        entries[i] = {LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8)};
        const Entry& e = entries[i];
        // The length is compared against contentSize - offset only once offset <= contentSize is
        // known, so offset + length cannot wrap. For example, offset 0xFFFFFFF0 with length 0x20
        // is refused instead of wrapping to 0x10.
        if (e.length > FPC_FCS_PIECE_MAX || e.offset > contentSize || e.length > contentSize - e.offset)
            return false;
    }
    return true;
}

} // namespace

FcsListResult CheckFcsList(TargetMemory& memory, std::uint32_t listAddress, std::uint32_t count,
                           std::uint32_t contentSize, const ContentReader& readContent)
{
    std::vector<Entry> entries;
    if (!ReadEntries(memory, listAddress, count, contentSize, entries))
        return FcsListResult::Invalid;
    bool allMatch = true;
    // One buffer serves every entry, since ReadEntries has capped each length at
    // FPC_FCS_PIECE_MAX.
    std::vector<unsigned char> piece(FPC_FCS_PIECE_MAX);
    for (std::uint32_t i = 0; i < count; ++i) {
        readContent(entries[i].offset, piece.data(), entries[i].length);
        const std::uint32_t computed = FCSCalculate(piece.data(), int(entries[i].length));
        if (computed == entries[i].expected)
            continue;
        allMatch = false;
        unsigned char word[4];
        StoreLe32(word, computed);
        // The loop goes on after a mismatch, so every differing entry gets its computed value, not
        // just the first.
        if (!memory.write(listAddress + i * FPC_FCS_ENTRY_SIZE + FPC_FCS_ENTRY_FCS_OFFSET, word, sizeof word))
            return FcsListResult::Invalid;
    }
    return allMatch ? FcsListResult::Match : FcsListResult::Mismatch;
}

} // namespace vsim

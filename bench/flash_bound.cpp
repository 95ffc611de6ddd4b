/*
 * Splits images into 64 KiB erase-and-program chunks, each with a mask of the sub-blocks that
 * carry data, and prices writing them. Chunks follows each packet of a merged image, while
 * WholeFlashChunks walks the whole flash through FlashBytes, so gaps count as erased. BoundMs runs
 * the two-slot pipeline recurrence over the chunk list, and SkipCheckMs adds the flash and line
 * cost of the unchanged-chunk check.
 */
#include "bench/flash_bound.h"

#include <algorithm>

#include "image/chip_info.h"
#include "image/flash_programmer_protocol.h"
#include "image/lod_data.h"
#include "link/memory_access.h"

namespace bench {

namespace {

// Flash bytes by offset, the erased pattern where the image has none.
std::vector<unsigned char> FlashBytes(const LodData& image, unsigned int from, unsigned int size)
{
    std::vector<unsigned char> bytes(size, 0xFF);
    for (const LodPacket* p : image.packets()) {
        const unsigned int offset = ChipInfo::flashOffset(p->baseAddress);
        for (qsizetype i = 0; i < p->data.size(); ++i) {
            const unsigned int at = offset + 4 * static_cast<unsigned int>(i);
            // Only whole words inside the window are stored, little-endian; a word straddling its
            // edge stays erased.
            if (at >= from && at + 4 <= from + size)
                StoreLe32(&bytes[at - from], p->data[i]);
        }
    }
    return bytes;
}

Chunk MakeChunk(unsigned int offset, const unsigned char* bytes, unsigned int size)
{
    const unsigned int sub = size / FPC_SUB_BLOCKS;
    Chunk c{offset, size, 0, 0};
    for (unsigned int i = 0; i < FPC_SUB_BLOCKS; ++i) {
        const unsigned char* b = bytes + i * sub;
        // Sub-block i sets mask bit i and adds its bytes to the payload only if some byte is not
        // 0xFF, so an all-erased sub-block costs nothing on the line.
        if (std::any_of(b, b + sub, [](unsigned char x) { return x != 0xFF; })) {
            c.mask |= 1u << i;
            c.payload += sub;
        }
    }
    return c;
}

} // namespace

std::vector<Chunk> Chunks(const LodData& image)
{
    std::vector<Chunk> chunks;
    for (const LodPacket* p : image.packets()) {
        std::vector<unsigned char> bytes(p->size());
        for (qsizetype i = 0; i < p->data.size(); ++i)
            StoreLe32(&bytes[4 * i], p->data[i]);
        unsigned int offset = ChipInfo::flashOffset(p->baseAddress);
        for (unsigned int at = 0; at < bytes.size();) {
            // A chunk ends at the next CHUNK boundary or the packet's end: a packet of 0x20000
            // bytes at offset 0x18000 gives chunks of 0x8000, 0x10000 and 0x8000 bytes.
            const unsigned int size = std::min<unsigned int>(((offset + CHUNK) & ~(CHUNK - 1)) - offset,
                                                             static_cast<unsigned int>(bytes.size()) - at);
            chunks.push_back(MakeChunk(offset, &bytes[at], size));
            at += size;
            offset += size;
        }
    }
    return chunks;
}

std::vector<Chunk> WholeFlashChunks(const LodData& firmware, unsigned int flashSize)
{
    std::vector<Chunk> chunks;
    for (unsigned int offset = 0; offset < flashSize; offset += CHUNK) {
        // The last chunk is shorter when flashSize is not a multiple of CHUNK.
        const unsigned int size = std::min(CHUNK, flashSize - offset);
        const std::vector<unsigned char> bytes = FlashBytes(firmware, offset, size);
        chunks.push_back(MakeChunk(offset, bytes.data(), size));
    }
    return chunks;
}

std::vector<unsigned char> WholeFlashBytes(const LodData& firmware, unsigned int flashSize)
{
    return FlashBytes(firmware, 0, flashSize);
}

double SkipCheckMs(unsigned int chunks, const vsim::FlashTiming& timing, const CheckLine& line)
{
    constexpr double FIRST_ENTRIES = 2, SECOND_ENTRIES = 3;
    constexpr double WORDS_PER_ENTRY = FPC_FCS_ENTRY_SIZE / 4;
    constexpr double WORD_READ_BYTES = 11;
    const double written = (FIRST_ENTRIES + SECOND_ENTRIES) * FPC_FCS_ENTRY_SIZE;
    // Per chunk, five entries are written; over a serial line each word of them is read back as an
    // 11-byte request.
    const double readBack = line.readsByWord ? (FIRST_ENTRIES + SECOND_ENTRIES) * WORDS_PER_ENTRY * WORD_READ_BYTES : 0;
    const double results = line.readsByWord ? FIRST_ENTRIES * WORD_READ_BYTES : FIRST_ENTRIES * FPC_FCS_ENTRY_SIZE;
    // The flash is read twice, hence 2 × chunks × CHUNK bytes of check time.
    return timing.checkDurationMs(2ull * chunks * CHUNK) +
           LineMs(chunks * (written + readBack + results) * line.factor, line.baud);
}

unsigned int PayloadBytes(const std::vector<Chunk>& chunks)
{
    unsigned int payload = 0;
    for (const Chunk& c : chunks)
        payload += c.payload;
    return payload;
}

double BoundMs(const std::vector<Chunk>& chunks, const vsim::FlashTiming& timing, int baud, double wireFactor,
               bool oneAtATime)
{
    std::vector<double> transferEnd(chunks.size()), flashEnd(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const double transfer = LineMs(chunks[i].payload * wireFactor, baud);
        double start = i >= 1 ? transferEnd[i - 1] : 0.0;
        // Chunk i needs a free slot, which chunk i-2 releases when its flash work ends.
        if (i >= 2)
            start = std::max(start, flashEnd[i - 2]);
        if (oneAtATime && i >= 1)
            start = std::max(start, flashEnd[i - 1]);
        transferEnd[i] = start + transfer;
        const double work = timing.eraseProgramDurationMs(chunks[i].offset, chunks[i].size, chunks[i].mask);
        // With 10 ms transfers and 20 ms work: chunk 0 flashes until 30, chunk 1 arrives at 20 and
        // flashes until 50, chunk 2 starts at 30, arrives at 40 and flashes until 70.
        flashEnd[i] = std::max(transferEnd[i], i >= 1 ? flashEnd[i - 1] : 0.0) + work;
    }
    return chunks.empty() ? 0.0 : flashEnd.back();
}

double LineMs(double bytes, int baud)
{
    // At ten bits a byte, 921600 baud carries 92160 bytes in 1000 ms.
    return bytes * 10.0 * 1000.0 / baud;
}

} // namespace bench

#pragma once
// The ideal time of a flash write through the programmer's two mailbox slots,
// computed from the simulator's own flash timing and the line rate: the bound
// that the flash benchmarks measure against.

#include <vector>

#include "sim/flash/flash_timing.h"

class LodData;

namespace bench {

constexpr unsigned int CHUNK = 0x10000; // one erase-and-program command
// Full-speed bulk (19 packets of 64 bytes per 1 ms frame) as a rate in the
// bounds' ten bit times per byte.
constexpr int USB_FULL_SPEED_BAUD = 19 * 64 * 1000 * 10;

struct Chunk {
    unsigned int offset;
    unsigned int size;
    unsigned int mask;
    unsigned int payload; // bytes that travel: the sub-blocks that are not all erased
};

// The commands that programming `image` (merged for flash) takes.
std::vector<Chunk> Chunks(const LodData& image);
// The same for a whole flash of `flashSize` bytes with `firmware` in it and
// the erased pattern elsewhere, as a download-mode run programs it.
std::vector<Chunk> WholeFlashChunks(const LodData& firmware, unsigned int flashSize);
// The bytes of that whole flash.
std::vector<unsigned char> WholeFlashBytes(const LodData& firmware, unsigned int flashSize);
unsigned int PayloadBytes(const std::vector<Chunk>& chunks);

// Chunk i travels once chunk i-1 has travelled and chunk i-2's flash work is
// done; its flash work starts once it has arrived and chunk i-1's flash work
// is done. `wireFactor` scales the bytes on the line (0: the line costs
// nothing, as over TCP). With `oneAtATime` a chunk travels only once the
// previous chunk's flash work is done, as the programmer works over USB.
double BoundMs(const std::vector<Chunk>& chunks, const vsim::FlashTiming& timing, int baud, double wireFactor,
               bool oneAtATime = false);

// How a link carries the check lists.
struct CheckLine {
    int baud;         // ten bit times per byte
    double factor;    // 0: the line costs nothing (TCP)
    bool readsByWord; // a serial line: lists are read back, and every word read is a request of its own
};

// The check that finds unchanged chunks, over `chunks` whole 64 KiB chunks:
// the programmer reads them twice (two lists, of two and of three entries a
// chunk). Each list is written; over a serial line it is read back, at the
// line cost of a word read (the request's 11 bytes, while the 10-byte answer
// comes back at the same time), and the first list's computed sequences are
// read, one word an entry; elsewhere they come back as the block of the list.
double SkipCheckMs(unsigned int chunks, const vsim::FlashTiming& timing, const CheckLine& line);

// Bytes on a line of `baud` at ten bit times per byte.
double LineMs(double bytes, int baud);

} // namespace bench

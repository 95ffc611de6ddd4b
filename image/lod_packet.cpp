/*
 * Holds one run of words and works out its byte length, its FCS over the little-endian byte image,
 * and copies of smaller runs into it. The helper functions address byte k of a run as bits 8*(k%4)
 * of word k/4.
 */
#include "image/lod_packet.h"

#include <algorithm>
#include <cstdint>

#include "link/fcs.h"
#include "link/memory_access.h"

namespace {

unsigned char byteAt(const QVector<unsigned int>& words, std::size_t k)
{
    // For example, k = 6 is bits 16..23 of word 1.
    return static_cast<unsigned char>(words[qsizetype(k / 4)] >> (8 * (k % 4)));
}

void setByteAt(unsigned int* words, std::size_t k, unsigned char value)
{
    unsigned int& word = words[k / 4];
    const unsigned shift = 8 * (k % 4);
    word = (word & ~(0xFFu << shift)) | (unsigned(value) << shift);
}

} // namespace

LodPacket::LodPacket(unsigned int base) : baseAddress(base) {}

unsigned int LodPacket::size() const
{
    return static_cast<unsigned int>(data.size()) * 4u;
}

unsigned int LodPacket::fcs() const
{
    // The byte image is little-endian whatever the host; convert in slices.
    FCSContext ctx;
    FCSInit(&ctx);
    unsigned char slice[4096];
    // Each slice holds 1024 words. The last slice may be partial, and an empty run feeds nothing
    // to FCSUpdate.
    const qsizetype wordsPerSlice = sizeof slice / 4;
    for (qsizetype first = 0; first < data.size(); first += wordsPerSlice) {
        const qsizetype count = std::min(wordsPerSlice, data.size() - first);
        for (qsizetype i = 0; i < count; ++i)
            StoreLe32(slice + 4 * i, data[first + i]);
        FCSUpdate(&ctx, slice, int(count * 4));
    }
    unsigned char out[3];
    FCSFinal(&ctx, out);
    // FCSFinal's three bytes are packed most significant first into the low 24 bits.
    return (unsigned(out[0]) << 16) | (unsigned(out[1]) << 8) | out[2];
}

bool LodPacket::copyData(LodPacket* other)
{
    if (other->baseAddress < baseAddress)
        return false;
    // The ends are computed in 64 bits so that a run near the top of the address space cannot
    // wrap; for example, base 0xFFFFFFFC plus size 8 would wrap to 4 in 32 bits.
    const std::uint64_t otherEnd = std::uint64_t(other->baseAddress) + other->size();
    if (otherEnd > std::uint64_t(baseAddress) + size())
        return false;
    // data.data() below may detach this vector. This copy keeps other's words readable even when
    // other is this packet or shares its storage.
    const QVector<unsigned int> source = other->data; // shared; survives our detach
    const std::size_t offset = other->baseAddress - baseAddress;
    if (source.isEmpty())
        return true;
    unsigned int* target = data.data();
    // At a word-aligned offset, whole words are copied. Otherwise the copy goes byte by byte; for
    // example, offset 2 puts source byte 0 into bits 16..23 of target word 0.
    if (offset % 4 == 0) {
        std::copy(source.cbegin(), source.cend(), target + offset / 4);
        return true;
    }
    const std::size_t bytes = std::size_t(source.size()) * 4;
    for (std::size_t k = 0; k < bytes; ++k)
        setByteAt(target, offset + k, byteAt(source, k));
    return true;
}

bool LodPacket::BaseLessThan(LodPacket* a, LodPacket* b)
{
    return a->baseAddress < b->baseAddress;
}

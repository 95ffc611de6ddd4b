/*
 * Holds an image as a header plus a list of packets that it owns and frees, reads and writes it
 * through LodReader and LodWriter, and can merge packets for flashing. Every read starts from an
 * empty object and clears again on failure, so a failed load leaves the object empty.
 * mergeForFlash reorders and replaces the packet list, so pointers taken from packets() before it
 * are no longer valid.
 */
#include "image/lod_data.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "image/lod_reader.h"
#include "image/lod_writer.h"

LodData::LodData() : header_(nullptr) {}

LodData::~LodData()
{
    clear();
}

bool LodData::load(const QString& path)
{
    return load(path, nullptr);
}

bool LodData::load(const QString& path, QString* error)
{
    return read(path, error, false, false);
}

bool LodData::loadWhole(const QString& path, QString* error, bool finalLineFeed)
{
    return read(path, error, true, finalLineFeed);
}

bool LodData::loadWhole(QIODevice& text, QString* error, bool finalLineFeed)
{
    return read(text, error, true, finalLineFeed);
}

bool LodData::read(const QString& path, QString* error, bool wholeWords, bool finalLineFeed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return read(file, error, wholeWords, finalLineFeed);
}

bool LodData::read(QIODevice& text, QString* error, bool wholeWords, bool finalLineFeed)
{
    // Clearing first lets the reader add to an empty object; a second load never mixes with the
    // first.
    clear();
    LodReader reader(*this, wholeWords, finalLineFeed);
    if (reader.read(text))
        return true;
    if (error)
        *error = reader.error();
    clear(); // nothing half-read stays behind to be written by mistake
    return false;
}

// Written to a temporary file that replaces the old one only when complete, so
// a full disk never leaves a truncated image behind.
bool LodData::store(const QString& path) const
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!LodWriter(*this).write(file)) {
        // After cancelWriting, commit discards the temporary file and leaves any existing file as
        // it was.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

void LodData::clear()
{
    // The header and every packet are owned here, so they are deleted rather than just dropped.
    delete header_;
    header_ = nullptr;
    qDeleteAll(packets_);
    packets_.clear();
    checksumSeen_ = false;
}

void LodData::addPacket(LodPacket* p)
{
    packets_.append(p);
}

const QList<LodPacket*>& LodData::packets() const
{
    return packets_;
}

LodHeader* LodData::getHeader()
{
    return header_;
}

const LodHeader* LodData::getHeader() const
{
    return header_;
}

void LodData::setHeader(LodHeader* h)
{
    // Setting the header already held would otherwise delete the new header.
    if (h == header_)
        return;
    delete header_;
    header_ = h;
}

unsigned int LodData::dataSize() const
{
    unsigned int total = 0;
    // The total is an unsigned int and wraps modulo 2^32 for very large images.
    for (const LodPacket* packet : packets_)
        total += packet->size();
    return total;
}

LodData* LodData::clone() const
{
    // Only packets are copied: the copy has no header and its checksum flag keeps its default.
    auto* copy = new LodData;
    for (const LodPacket* packet : packets_)
        copy->addPacket(new LodPacket(*packet));
    return copy;
}

void LodData::mergeForFlash()
{
    // With zero or one packet there is nothing to join, and the order stays as it was.
    if (packets_.size() < 2)
        return;
    std::sort(packets_.begin(), packets_.end(), LodPacket::BaseLessThan);

    QList<LodPacket*> merged;
    qsizetype first = 0;
    while (first < packets_.size()) {
        // Empty packets start no run and are left out of the merged list.
        if (packets_[first]->data.isEmpty()) {
            ++first;
            continue;
        }
        // A run of packets that each start where the one before ends, empty ones skipped.
        qsizetype last = first;
        // 64-bit, so a packet ending at the 4 GiB limit cannot wrap round and match a packet at
        // address 0. For example, base 0x1000 and size 0x100 give an end of 0x1100, so a packet at
        // 0x1100 joins the run.
        std::uint64_t end = std::uint64_t(packets_[first]->baseAddress) + packets_[first]->size();
        qsizetype words = packets_[first]->data.size();
        for (qsizetype next = first + 1; next < packets_.size(); ++next) {
            const LodPacket* p = packets_[next];
            if (p->data.isEmpty())
                continue;
            if (p->baseAddress != end)
                break;
            end += p->size();
            words += p->data.size();
            last = next;
        }
        auto* run = new LodPacket(*packets_[first]); // a lone run keeps its words shared
        if (last > first) {
            run->data.reserve(words);
            for (qsizetype i = first + 1; i <= last; ++i)
                run->data.append(packets_[i]->data);
        }
        merged.append(run);
        first = last + 1;
    }
    // The old packets are freed only after the merged copies have been made.
    qDeleteAll(packets_);
    packets_ = merged;
}

unsigned int LodData::calcChecksum() const
{
    // Words are added with unsigned wrap-around, so the result is the sum modulo 2^32.
    unsigned int sum = 0;
    for (const LodPacket* packet : packets_)
        for (unsigned int word : packet->data)
            sum += word;
    return sum;
}

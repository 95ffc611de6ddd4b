#pragma once
// A LOD image: optional header, packets of words in file order, and the
// reader and writer of the text format.

#include <QList>
#include <QString>

class QIODevice;

#include "image/lod_header.h"
#include "image/lod_packet.h"
#include "vossel_export.h"

class VOSSEL_EXPORT LodData {
public:
    LodData();
    ~LodData();
    LodData(const LodData&) = delete;
    LodData& operator=(const LodData&) = delete;

    // Reads a LOD file. False on any malformed, truncated or oversized input;
    // the image is then unusable. An unopenable file leaves the image as it was.
    bool load(const QString& path);
    // The same; on failure `error` (when given) says why, naming the line and
    // what was expected there.
    bool load(const QString& path, QString* error);
    // The same for a file that is about to be written into a module: also
    // refuses what a cut-off file looks like (a data line that is not a whole
    // 32-bit word of eight hex digits, a last line without its line feed, when
    // `finalLineFeed`: a deciphered package has lost its own).
    bool loadWhole(const QString& path, QString* error, bool finalLineFeed = true);
    // The same, reading the text from an open device (a deciphered package in
    // memory).
    bool loadWhole(QIODevice& text, QString* error, bool finalLineFeed = true);
    // Whether the last load read a "#checksum=" line; the format leaves it out
    // at will, and an image without one was never checked.
    bool hasChecksum() const { return checksumSeen_; }
    // Writes the image as a LOD file. False only when the file cannot be opened.
    bool store(const QString& path) const;

    void clear();
    // Takes ownership of p.
    void addPacket(LodPacket* p);
    const QList<LodPacket*>& packets() const;

    LodHeader* getHeader();
    const LodHeader* getHeader() const;
    // Deletes the current header and takes ownership of h (may be null).
    void setHeader(LodHeader* h);

    // Sum of the packets' sizes in bytes.
    unsigned int dataSize() const;

    // A heap copy owned by the caller: every packet (words shared copy-on-write),
    // no header.
    LodData* clone() const;

    // Sorts the packets by base address, joins runs that touch exactly and drops
    // empty ones. Overlapping or separated runs stay separate.
    void mergeForFlash();

private:
    friend class LodReader;
    friend class LodWriter;

    // 32-bit wrapping sum of every word, as written on the "#checksum=" line.
    unsigned int calcChecksum() const;

    bool read(const QString& path, QString* error, bool wholeWords, bool finalLineFeed);
    bool read(QIODevice& text, QString* error, bool wholeWords, bool finalLineFeed);

    LodHeader* header_;
    bool checksumSeen_ = false;
    QList<LodPacket*> packets_;
};

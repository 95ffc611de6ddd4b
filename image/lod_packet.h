#pragma once
// One run of 32-bit words at one target address, as listed after an "@" line
// of a LOD image. The words are stored little-endian on the target: byte k of
// the run lies at baseAddress + k.

#include <QVector>

#include "vossel_export.h"

class VOSSEL_EXPORT LodPacket {
public:
    explicit LodPacket(unsigned int base = 0);

    // Target address of the first byte of the run.
    unsigned int baseAddress;
    // The words of the run; shared on copy, copied on write.
    QVector<unsigned int> data;

    // Length of the run in bytes (words times 4).
    unsigned int size() const;
    // FCSCalculate over the run's byte image (low 24 bits).
    unsigned int fcs() const;
    // Copies other's bytes to where other's base address falls inside this run.
    // False, copying nothing, when other does not lie wholly inside this run.
    bool copyData(LodPacket* other);

    static bool BaseLessThan(LodPacket* a, LodPacket* b);
};

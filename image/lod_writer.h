#pragma once
// Writes an image in the LOD text format through one big buffer.

class LodData;
class QIODevice;

class LodWriter {
public:
    explicit LodWriter(const LodData& image);
    // False when a write fails.
    bool write(QIODevice& device);

private:
    const LodData& image_;
};

#pragma once
// The grammar of the LOD text format: header lines, packets of data lines, a
// checksum line, comments. Fills a cleared image; false at the first line that
// breaks the grammar, and for input beyond what any image can hold.

#include <memory>
#include <string_view>

class LodData;
class LodPacket;
class QIODevice;

class LodReader {
public:
    // No valid line comes near this; longer ones are hostile.
    static constexpr std::size_t MaxLineLength = 64 * 1024;
    // Far beyond any flash or RAM window of these chips.
    static constexpr unsigned int MaxImageBytes = 256u * 1024 * 1024;

    explicit LodReader(LodData& image);
    ~LodReader();

    bool read(QIODevice& device);

private:
    enum class State { Start, Header, Packet, Data, Checksum };

    bool handleLine(std::string_view line);
    bool handleHash(std::string_view line);
    bool handleHeader(std::string_view line);
    bool handleChecksum(std::string_view line);
    bool handlePacketStart(std::string_view line);
    bool handleData(std::string_view line);
    void closePacket();

    LodData& image_;
    State state_ = State::Start;
    std::unique_ptr<LodPacket> open_;
    bool checksumSeen_ = false;
    unsigned int expectedChecksum_ = 0;
    unsigned int sum_ = 0;
    unsigned int words_ = 0;
};

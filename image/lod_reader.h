#pragma once
// The grammar of the LOD text format: header lines, packets of data lines, a
// checksum line, comments. Fills a cleared image; false at the first line that
// breaks the grammar, and for input beyond what any image can hold.

#include <QString>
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
    // A 16 MiB flash has 4096 sectors. Every packet costs far more memory than
    // its "@" line costs in the file, so without a cap a file of "@0" lines
    // would grow memory many times its own size.
    static constexpr unsigned int MaxPackets = 65536;
    // A layout header has a dozen "#$KEY=VALUE" lines; each field costs more
    // memory than its line, so the lines are capped in number and in size.
    static constexpr unsigned int MaxHeaderFields = 1024;
    static constexpr std::size_t MaxHeaderBytes = 256 * 1024;

    // `wholeWords`: also refuse a data line that is not a whole word of
    // eight hex digits; `finalLineFeed`: a last line without its line feed.
    // Both are what a file cut off in the middle looks like.
    explicit LodReader(LodData& image, bool wholeWords = false, bool finalLineFeed = false);
    ~LodReader();

    bool read(QIODevice& device);
    // Why read() failed: "line N: expected ...", or what else went wrong.
    QString error() const;

private:
    enum class State { Start, Header, Packet, Data, Checksum };

    bool handleLine(std::string_view line);
    bool handleHash(std::string_view line);
    bool handleHeader(std::string_view line);
    bool handleChecksum(std::string_view line);
    bool handlePacketStart(std::string_view line);
    bool handleData(std::string_view line);
    void closePacket();
    bool fail(const QString& what);

    LodData& image_;
    const bool wholeWords_;
    const bool finalLineFeed_;
    State state_ = State::Start;
    std::unique_ptr<LodPacket> open_;
    bool checksumSeen_ = false;
    unsigned int expectedChecksum_ = 0;
    unsigned int sum_ = 0;
    unsigned int words_ = 0;
    unsigned int packets_ = 0;
    unsigned int headerFields_ = 0;
    std::size_t headerBytes_ = 0;
    qint64 lineNumber_ = 0;
    QString error_;
};

/*
 * Runs a line-by-line state machine over the text. read() pulls lines from a BlockLineReader and
 * passes each to handleLine, which dispatches on the first character to the header, checksum,
 * packet-start or data handler. Those handlers move state_ through Start, Header, Packet, Data and
 * Checksum, build the open packet in open_, and count words, packets and header bytes against the
 * caps. closePacket hands the open packet to the image when a new "@" line, the checksum line or
 * the end of input arrives. After the last line, read() compares the checksum and validates any
 * header.
 */
#include "image/lod_reader.h"

#include <QIODevice>
#include <QStringList>

#include "image/block_line_reader.h"
#include "image/lod_data.h"
#include "image/number_text.h"

namespace {

constexpr std::size_t ReadBlockSize = 1024 * 1024;
constexpr qsizetype PacketReserveWords = 16384;
constexpr std::string_view HeaderPrefix = "#$";
constexpr std::string_view ChecksumPrefix = "#checksum=";

} // namespace

LodReader::LodReader(LodData& image, bool wholeWords, bool finalLineFeed)
    : image_(image), wholeWords_(wholeWords), finalLineFeed_(finalLineFeed)
{
}

LodReader::~LodReader() = default;

bool LodReader::read(QIODevice& device)
{
    // A small file (a ram-run image) needs no block larger than itself.
    const qint64 fileSize = device.isSequential() ? -1 : device.size();
    // A non-sequential device under ReadBlockSize gets a block one byte longer than itself: 300
    // bytes give 301, and an empty file gets a one-byte block. Sequential devices and larger files
    // use ReadBlockSize.
    const std::size_t blockSize =
        fileSize >= 0 && fileSize < qint64(ReadBlockSize) ? std::size_t(fileSize) + 1 : ReadBlockSize;
    BlockLineReader lines(device, blockSize, MaxLineLength);
    std::string_view line;
    for (;;) {
        const BlockLineReader::Result result = lines.next(line);
        if (result == BlockLineReader::End)
            break;
        // The line is counted before its result is examined, so a too-long or unreadable line
        // reports its own number. End adds nothing to the count.
        ++lineNumber_;
        if (result == BlockLineReader::TooLong)
            return fail(QStringLiteral("longer than %1 characters").arg(MaxLineLength));
        if (result != BlockLineReader::Line)
            return fail(QStringLiteral("the file could not be read: %1").arg(device.errorString()));
        if (!handleLine(line))
            return false;
        // This is checked after the line is handled, so a last line without its line feed fails
        // even when its text parsed.
        if (finalLineFeed_ && !lines.lineTerminated())
            return fail(QStringLiteral("the last line has no line feed (is the file cut off?)"));
    }
    // The last packet goes to the image before the sums are compared. A file with no lines at all
    // succeeds with an empty image.
    closePacket();
    // The flag is copied before the comparison, so hasChecksum() also reports the line when the
    // sums disagree.
    image_.checksumSeen_ = checksumSeen_;
    if (checksumSeen_ && expectedChecksum_ != sum_) {
        // Unlike the errors made by fail(), this one carries no line number.
        error_ = QStringLiteral("the checksum line says %1, the words add up to %2")
                     .arg(expectedChecksum_, 8, 16, QLatin1Char('0'))
                     .arg(sum_, 8, 16, QLatin1Char('0'));
        return false;
    }
    if (image_.getHeader() && !image_.getHeader()->validate()) {
        error_ = QStringLiteral("the header is not valid");
        return false;
    }
    return true;
}

QString LodReader::error() const
{
    return error_;
}

bool LodReader::fail(const QString& what)
{
    error_ = QStringLiteral("line %1: %2").arg(lineNumber_).arg(what);
    return false;
}

bool LodReader::handleLine(std::string_view line)
{
    // Outside a packet, a blank line fails like any misplaced data line. Inside a packet,
    // ScanHexWord finds no digit and the line fails as a bad word.
    if (line.empty())
        return handleData(line); // a blank line is a data line without a number
    switch (line.front()) {
    case '#':
        return handleHash(line);
    case '@':
        return handlePacketStart(line);
    default:
        return handleData(line);
    }
}

bool LodReader::handleHash(std::string_view line)
{
    if (line.starts_with(HeaderPrefix))
        return handleHeader(line);
    if (line.starts_with(ChecksumPrefix))
        return handleChecksum(line);
    // Any other "#" line, including one before the header or after the checksum, is ignored and
    // changes no state.
    return true; // a comment, welcome anywhere
}

bool LodReader::handleHeader(std::string_view line)
{
    if (state_ != State::Start && state_ != State::Header)
        return fail(QStringLiteral("expected header lines (#$) only before the first packet"));
    if (headerFields_ >= MaxHeaderFields)
        return fail(QStringLiteral("more than %1 header lines (#$)").arg(MaxHeaderFields));
    // The line is counted with its "#$" prefix and any blanks, before trimming.
    if (headerBytes_ + line.size() > MaxHeaderBytes)
        return fail(QStringLiteral("the header lines (#$) hold more than %1 KiB").arg(MaxHeaderBytes >> 10));
    ++headerFields_;
    headerBytes_ += line.size();
    const QString text = QString::fromLatin1(line.data(), qsizetype(line.size())).trimmed();
    // Empty parts are dropped, so "#$A==B" reads as A=B, while "#$A=" (one part) and "#$A=B=C"
    // (three parts) fail.
    const QStringList parts = text.split(QLatin1Char('='), Qt::SkipEmptyParts);
    // mid strips the "#$" prefix, so "#$=B" leaves an empty key and fails.
    const QString key = parts.isEmpty() ? QString() : parts[0].mid(HeaderPrefix.size());
    if (parts.size() != 2 || key.isEmpty())
        return fail(QStringLiteral("expected a header line #$KEY=VALUE"));
    // The first header line creates the header through setHeader, which deletes any header the
    // image held.
    if (state_ == State::Start)
        image_.setHeader(new LodHeader);
    image_.getHeader()->insertField(key, parts[1]);
    state_ = State::Header;
    return true;
}

bool LodReader::handleChecksum(std::string_view line)
{
    unsigned int value = 0;
    // A value that does not parse as hex is taken as 0, so the words must then add up to 0.
    if (!image_text::ParseHexText(line.substr(ChecksumPrefix.size()), value))
        value = 0;
    expectedChecksum_ = value;
    checksumSeen_ = true;
    // A second checksum line replaces the expected value. From here on, only comment and checksum
    // lines are accepted.
    closePacket();
    state_ = State::Checksum;
    return true;
}

bool LodReader::handlePacketStart(std::string_view line)
{
    if (state_ == State::Checksum)
        return fail(QStringLiteral("expected only comments after the checksum line"));
    unsigned int base = 0;
    // ScanHexWord ignores what follows the digits, so "@0x100 text" opens a packet at 0x100.
    if (!image_text::ScanHexWord(line.substr(1), base))
        return fail(QStringLiteral("expected a hexadecimal address after @"));
    // The cap is checked before anything is counted or closed, so with MaxPackets at 65536 the
    // 65537th "@" line fails.
    if (packets_ >= MaxPackets)
        return fail(QStringLiteral("more than %1 packets").arg(MaxPackets));
    ++packets_;
    closePacket();
    open_ = std::make_unique<LodPacket>(base);
    // Space is reserved up front to avoid repeated growth; closePacket squeezes the unused part
    // back.
    open_->data.reserve(PacketReserveWords);
    state_ = State::Packet;
    return true;
}

bool LodReader::handleData(std::string_view line)
{
    if (state_ == State::Checksum)
        return fail(QStringLiteral("expected only comments after the checksum line"));
    if (state_ != State::Packet && state_ != State::Data)
        return fail(QStringLiteral("expected an @ line with the packet's address before the data"));
    unsigned int word = 0;
    // This check comes first so that a line with no digit gets this message, while a short word
    // such as "1234" gets the cut-off message below.
    if (!image_text::ScanHexWord(line, word))
        return fail(QStringLiteral("expected a hexadecimal data word"));
    if (wholeWords_ && !image_text::ScanWholeHexWord(line, word))
        return fail(QStringLiteral("expected a whole 32-bit data word of eight hexadecimal digits (is the file cut off?)"));
    // The cap is checked before appending, so at most MaxImageBytes / 4 = 67108864 words fit
    // across all packets.
    if (words_ >= MaxImageBytes / 4)
        return fail(QStringLiteral("the image holds more than %1 MiB").arg(MaxImageBytes >> 20));
    open_->data.append(word);
    // The sum wraps modulo 2^32, the same sum that calcChecksum writes.
    sum_ += word;
    ++words_;
    state_ = State::Data;
    return true;
}

void LodReader::closePacket()
{
    if (!open_)
        return;
    open_->data.squeeze();
    // Ownership passes to the image, and open_ is left empty.
    image_.addPacket(open_.release());
}

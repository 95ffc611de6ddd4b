/*
 * Splits a device's bytes into lines inside one buffer of blockSize plus maxLineLength bytes.
 * next() searches the unread span from begin_ to end_ for a newline and hands out a view into that
 * buffer. When no newline is found, it calls refill(), which moves the unfinished tail to the
 * front and reads more behind it. A view therefore stays valid only until the next call to next().
 */
#include "image/block_line_reader.h"

#include <QIODevice>
#include <cstring>

BlockLineReader::BlockLineReader(QIODevice& device, std::size_t blockSize, std::size_t maxLineLength)
    : device_(device), buffer_(blockSize + maxLineLength), maxLineLength_(maxLineLength)
{
}

BlockLineReader::Result BlockLineReader::next(std::string_view& line)
{
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* newline = std::memchr(start, '\n', available);
        if (newline) {
            const std::size_t length = static_cast<const char*>(newline) - start;
            if (length > maxLineLength_)
                return TooLong;
            line = std::string_view(start, length);
            begin_ += length + 1;
            terminated_ = true;
            return Line;
        }
        // No newline within more than maxLineLength bytes means no line here can fit. Because this
        // check runs before refill, the carried tail never exceeds the limit, so a read always has
        // at least blockSize bytes of room.
        if (available > maxLineLength_)
            return TooLong;
        if (atEnd_) {
            if (available == 0)
                return End;
            line = std::string_view(start, available);
            begin_ = end_;
            terminated_ = false;
            return Line;
        }
        if (!refill())
            return ReadError;
    }
}

// Moves the unfinished line to the front and reads the next block behind it.
bool BlockLineReader::refill()
{
    if (failed_)
        return false;
    const std::size_t carried = end_ - begin_;
    if (carried > 0 && begin_ > 0)
        std::memmove(buffer_.data(), buffer_.data() + begin_, carried);
    begin_ = 0;
    end_ = carried;
    const qint64 got = device_.read(buffer_.data() + end_, qint64(buffer_.size() - end_));
    if (got < 0) {
        failed_ = true;
        return false;
    }
    if (got == 0)
        atEnd_ = true;
    end_ += std::size_t(got);
    return true;
}

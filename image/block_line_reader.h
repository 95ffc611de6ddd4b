#pragma once
// Hands out the lines of a device read in big blocks, without copying each
// line. A line longer than the limit is refused instead of being buffered, so
// a hostile file cannot make the reader hold more than one block plus one line.

#include <string_view>
#include <vector>

class QIODevice;

class BlockLineReader {
public:
    enum Result { Line, End, ReadError, TooLong };

    BlockLineReader(QIODevice& device, std::size_t blockSize, std::size_t maxLineLength);

    // The next line without its "\n"; a last line without terminator counts too.
    Result next(std::string_view& line);
    // Whether the line that next() handed out last ended with "\n".
    bool lineTerminated() const { return terminated_; }

private:
    bool refill();

    QIODevice& device_;
    std::vector<char> buffer_;
    std::size_t maxLineLength_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    bool terminated_ = true;
};

/*
 * Writes a LodData as text: the header lines first, then for each packet an "@" line with its base
 * address and one line of eight hex digits per word, and finally a "#checksum=" line. Lines are
 * formatted straight into BufferedOutput's buffer through reserve() and commit(), which flush to
 * the device once FlushThreshold bytes have built up. A failed device write is remembered and
 * reported by finish().
 */
#include "image/lod_writer.h"

#include <QIODevice>
#include <string>

#include "image/lod_data.h"
#include "image/number_text.h"

namespace {

constexpr std::size_t FlushThreshold = 1024 * 1024;
// The longest formatted line: "#checksum=" and 8 digits and "\n".
constexpr std::size_t LongestLine = 32;

class BufferedOutput {
public:
    explicit BufferedOutput(QIODevice& device) : device_(device)
    {
        // reserve() flushes whenever used_ reaches FlushThreshold, so a line starts at most
        // FlushThreshold - 1 bytes in. The extra LongestLine bytes then hold any formatted line;
        // the checksum line, at 19 characters, is the longest.
        buffer_.resize(FlushThreshold + LongestLine);
    }

    // Room for one formatted line; call commit() with its end.
    char* reserve()
    {
        if (used_ >= FlushThreshold)
            flush();
        return buffer_.data() + used_;
    }
    void commit(const char* end) { used_ = std::size_t(end - buffer_.data()); }

    void append(const QByteArray& bytes)
    {
        // Buffered lines are flushed first so that the bytes reach the device in the order they
        // were given.
        flush();
        if (device_.write(bytes) != bytes.size())
            ok_ = false;
    }

    bool finish()
    {
        flush();
        return ok_;
    }

private:
    void flush()
    {
        if (used_ == 0)
            return;
        // A short write marks failure, but the buffer is still emptied and later writes are still
        // attempted.
        if (device_.write(buffer_.data(), qint64(used_)) != qint64(used_))
            ok_ = false;
        used_ = 0;
    }

    QIODevice& device_;
    std::string buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

char* appendText(char* out, std::string_view text)
{
    for (char c : text)
        *out++ = c;
    return out;
}

} // namespace

LodWriter::LodWriter(const LodData& image) : image_(image) {}

bool LodWriter::write(QIODevice& device)
{
    BufferedOutput out(device);
    if (const LodHeader* header = image_.getHeader())
        out.append(header->dump().join(QLatin1Char('\n')).toLatin1() + '\n');
    bool anyWord = false;
    for (const LodPacket* packet : image_.packets()) {
        char* p = out.reserve();
        *p++ = '@';
        p = image_text::FormatHex8(p, packet->baseAddress);
        *p++ = '\n';
        out.commit(p);
        for (unsigned int word : packet->data) {
            p = out.reserve();
            p = image_text::FormatHex8(p, word);
            *p++ = '\n';
            out.commit(p);
        }
        anyWord = anyWord || !packet->data.isEmpty();
    }
    // No checksum line is written when no packet holds a word, for example when there are no
    // packets or only empty ones.
    if (anyWord) {
        char* p = appendText(out.reserve(), "#checksum=");
        p = image_text::FormatHex8(p, image_.calcChecksum());
        *p++ = '\n';
        out.commit(p);
    }
    return out.finish();
}

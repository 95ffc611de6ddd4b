/*
 * Copies the factory block out of a flash image and reads its fields from that copy: a 32-bit
 * little-endian magic, NUL-terminated Latin-1 text fields, and two 16-bit station words. If the
 * block does not fit in the image, block_ stays empty and isValid is false. Every text read and
 * stationPassed checks isValid first.
 */
#include "tools/factory_block_view.h"

#include "factory/factory_block.h"

using namespace factory_block;

FactoryBlockView::FactoryBlockView(const QByteArray& flash, unsigned int base)
{
    // Written so the check cannot wrap: base is compared to the size first, and only then is the
    // room after it checked, so a base past the end leaves block_ empty.
    if (base <= static_cast<unsigned int>(flash.size()) && flash.size() - base >= SIZE)
        block_ = flash.mid(base, SIZE);
}

bool FactoryBlockView::isValid() const
{
    if (block_.size() < qsizetype(SIZE))
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(block_.constData()) + MAGIC;
    // The top byte is widened to 32 bits before the shift so that a value with bit 7 set cannot
    // overflow int.
    const std::uint32_t magic = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
    return magic == MAGIC_VALUE;
}

QString FactoryBlockView::text(unsigned int offset, unsigned int size) const
{
    if (!isValid())
        return {};
    const QByteArray field = block_.mid(offset, size);
    // A field never written reads as erased flash, or as zeros after an initialisation.
    if (field.isEmpty() || field[0] == '\0' || field[0] == '\xFF')
        return {};
    // A field with no NUL uses all `size` bytes.
    const qsizetype end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.left(end));
}

unsigned int FactoryBlockView::word16(unsigned int offset) const
{
    // There is no size check here; both callers reach it only after isValid has passed.
    const auto* b = reinterpret_cast<const unsigned char*>(block_.constData()) + offset;
    return b[0] | b[1] << 8;
}

QString FactoryBlockView::mbsn() const
{
    return text(MBSN, SERIAL_SIZE);
}

QString FactoryBlockView::psn() const
{
    return text(PSN, SERIAL_SIZE);
}

bool FactoryBlockView::stationPassed(const QString& name) const
{
    if (!isValid())
        return false;
    // The first table entry with a matching name decides the answer, even if a later entry has the
    // same name.
    for (int i = 0; i < STATION_COUNT; ++i) {
        if (text(STATION_NAMES + i * STATION_NAME_SIZE, STATION_NAME_SIZE) != name)
            continue;
        // Entry i is bit i of both words; entry 2 needs bit 0x4 set in the tested word and in the
        // passed word.
        const unsigned int mask = 1u << i;
        return (word16(STATION_TESTED) & mask) && (word16(STATION_PASSED) & mask);
    }
    return false;
}

/*
 * Maps a PortOutcome result to its word, with any result other than Passed or Canceled reading
 * "failed". It also maps a chip id to its family's name or, when no family matches, to eight-digit
 * hexadecimal.
 */
#include "cli/port_outcome.h"

#include "image/chip_family.h"

QString ResultWord(PortOutcome::Result result)
{
    switch (result) {
    case PortOutcome::Passed: return QStringLiteral("passed");
    case PortOutcome::Canceled: return QStringLiteral("canceled");
    case PortOutcome::Failed: break;
    }
    return QStringLiteral("failed");
}

QString ChipFamilyName(unsigned int chipId)
{
    if (const ChipFamily* family = FindChipFamily(chipId))
        return QString::fromLatin1(family->name);
    return QStringLiteral("0x%1").arg(chipId, 8, 16, QLatin1Char('0'));
}

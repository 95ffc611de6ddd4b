#include "cli/port_outcome.h"

#include "image/chip_info.h"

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
    if (ChipInfo::Is8809(chipId))
        return QStringLiteral("8809");
    if (ChipInfo::Is8826(chipId))
        return QStringLiteral("8826");
    if (ChipInfo::Is8809z(chipId))
        return ChipInfo::Is8809zU01(chipId) ? QStringLiteral("8955U01") : QStringLiteral("8955");
    return QStringLiteral("0x%1").arg(chipId, 8, 16, QLatin1Char('0'));
}

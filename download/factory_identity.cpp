/*
 * Reads a factory block into a FactoryIdentity. The IMEI slots, both serial numbers and the
 * Bluetooth address come straight from the block's getters. The station flags come from asking the
 * block about each name in the station setting's list.
 */
#include "download/factory_identity.h"

#include <QStringList>

#include "factory/factory_set.h"
#include "factory/station_setting.h"

namespace {

QString StationFlags(FactorySet& block)
{
    QStringList flags;
    for (const QString& name : StationSetting::Instance()->getStationList()) {
        bool tested = false;
        bool passed = false;
        // Empty names, stations whose check returns non-zero and stations with no recorded test
        // are left out, so a block with no results gives an empty string.
        if (name.isEmpty() || block.checkStation(name, tested, passed) != 0 || !tested)
            continue;
        flags << name + (passed ? QStringLiteral(":passed") : QStringLiteral(":failed"));
    }
    return flags.join(QLatin1Char(' '));
}

} // namespace

FactoryIdentity ReadFactoryIdentity(FactorySet& block)
{
    FactoryIdentity identity;
    identity.known = true;
    for (int slot = 0; slot < 4; ++slot)
        identity.imei[slot] = QString::fromStdString(block.getIMEI(slot));
    identity.mbsn = QString::fromStdString(block.getMBSN());
    identity.psn = QString::fromStdString(block.getPSN());
    identity.btAddress = QString::fromStdString(block.getBtAddress());
    identity.stationFlags = StationFlags(block);
    return identity;
}

#include "factory/port_setting.h"

#include <QFileInfo>

#include "factory/setting_keys.h"
#include "factory/setting_loader.h"

namespace {
const char* const kPortSettingFile = "cfg/portsetting.ini";
}

PortSetting* PortSetting::Instance()
{
    // A function-local static is built exactly once even when two threads race
    // for the first call; the object is never destroyed.
    static PortSetting* const instance = new PortSetting;
    return instance;
}

PortSetting::PortSetting()
    : usb0DeviceIDs{0x1E040900}
    , usb1DeviceIDs{0x1E040904}
{
    if (QFileInfo::exists(FindSettingFile(QLatin1String(kPortSettingFile)))) {
        SettingLoader loader(QLatin1String(kPortSettingFile), true);
        loadStore(&loader);
    }
    // Writes the values in effect, so that an operator sees (and can edit) every key.
    if (!qgetenv("DUMP_INTERNAL_SETTING").isEmpty()) {
        SettingLoader dumper(QLatin1String(kPortSettingFile), false);
        loadStore(&dumper);
    }
}

PortSetting::~PortSetting() = default;

void PortSetting::loadStore(SettingLoader* s)
{
    s->beginGroup(QStringLiteral("USB"));
    s->value(QStringLiteral("usb0DeviceIDs"), usb0DeviceIDs);
    s->value(QStringLiteral("usb1DeviceIDs"), usb1DeviceIDs);
    s->value(QStringLiteral("reopenDisappearTimeout"), reopenDisappearTimeout);
    s->value(QStringLiteral("reopenReappearTimeout"), reopenReappearTimeout);
    s->value(QStringLiteral("reopenPollInterval"), reopenPollInterval);
    s->value(QStringLiteral("supportBackgroundPolling"), supportBackgroundPolling);
    s->endGroup();
}

#include "factory/product_override.h"

#include <QFileInfo>
#include <QSettings>

#include "factory/setting_text.h"

namespace {
const char* const kProductOverrideFile = "cfg/ProductOverride.ini";
}

ProductOverride* ProductOverride::Instance()
{
    // Built once even when two threads race for the first call; never destroyed.
    static ProductOverride* const instance = new ProductOverride;
    return instance;
}

ProductOverride::ProductOverride()
{
    init();
}

ProductOverride::~ProductOverride() = default;

void ProductOverride::init()
{
    if (!QFileInfo::exists(QLatin1String(kProductOverrideFile)))
        return;
    QSettings file(QLatin1String(kProductOverrideFile), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("FLASH"));
    const auto read = [&file](const char* key, QString& field) {
        if (file.contains(QLatin1String(key)))
            field = SettingValueText(file.value(QLatin1String(key), QString()));
    };
    read("FLSH_MODEL", flashModel);
    read("FLASH_SIZE", flashSize);
    read("CALIB_BASE", calibBase);
    read("CALIB_RF_BASE", calibRfBase);
    read("FACT_SETTINGS_BASE", factSettingsBase);
}

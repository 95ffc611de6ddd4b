#include "factory/product_override.h"

#include <QFileInfo>
#include <QSettings>

#include "factory/setting_keys.h"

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
    const QString path = FindSettingFile(QLatin1String(kProductOverrideFile));
    if (!QFileInfo::exists(path))
        return;
    QSettings file(path, QSettings::IniFormat);
    const auto read = [&file](const char* key, QString& field) {
        ReadSettingText(file, QStringLiteral("FLASH/") + QLatin1String(key), field);
    };
    read("FLSH_MODEL", flashModel);
    read("FLASH_SIZE", flashSize);
    read("CALIB_BASE", calibBase);
    read("CALIB_RF_BASE", calibRfBase);
    read("FACT_SETTINGS_BASE", factSettingsBase);
}

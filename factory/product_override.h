#pragma once
// Flash layout overrides for a product, from "cfg/ProductOverride.ini" (group FLASH).
// Texts as written, or null when the file or the key is absent; nothing is interpreted.
// Loaded once, on the first Instance() call.

#include <QString>

#include "vossel_export.h"

class VOSSEL_EXPORT ProductOverride {
public:
    static ProductOverride* Instance();

    ProductOverride(const ProductOverride&) = default;
    ProductOverride& operator=(const ProductOverride&) = default;

    QString flashModel;       // "FLSH_MODEL"
    QString flashSize;        // "FLASH_SIZE"
    QString calibBase;        // "CALIB_BASE"
    QString calibRfBase;      // "CALIB_RF_BASE"
    QString factSettingsBase; // "FACT_SETTINGS_BASE"

private:
    ProductOverride();
    ~ProductOverride();
    void init();
};

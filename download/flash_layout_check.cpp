/*
 * Checks a FlashInfo layout field by field and stops at the first gap with TARGET_ERR_NOT_SUPPORT
 * and a fixed text. Fields equal to FlashInfo::UNKNOWN count as missing, and calibration fields
 * are checked only when the needs ask for them.
 */
#include "download/flash_layout_check.h"

#include "image/flash_info.h"
#include "link/target_error.h"

namespace {

// Flash offsets reach 16 MiB (ChipInfo::flashOffset).
constexpr unsigned int FlashWindowBytes = 0x01000000u;

bool Known(unsigned int field)
{
    return field != FlashInfo::UNKNOWN;
}

bool FitsFlashWindow(unsigned int base, unsigned int size)
{
    // The base is compared with the window minus the size, so base plus size never overflows. Size
    // 0x1000 fits at base 0xFFF000 but not at 0xFFF004, and the size must be a multiple of 4.
    return size <= FlashWindowBytes && base <= FlashWindowBytes - size && size % 4 == 0;
}

int Fail(QString* failure, const char* text)
{
    if (failure)
        *failure = QString::fromLatin1(text);
    return TARGET_ERR_NOT_SUPPORT;
}

} // namespace

int CheckFlashLayout(const FlashInfo& f, const FlashLayoutNeeds& needs, QString* failure)
{
    if (f.model.empty())
        return Fail(failure, "Flash model is unknown");
    if (!Known(f.factSettingsBase) || !Known(f.factSettingsSize))
        return Fail(failure, "Factory base and size are unknown");
    if (needs.calibration && (!Known(f.calibBase) || !Known(f.calibSize) || !Known(f.calibRfBase)))
        return Fail(failure, "Calib base, rfbase and size are unknown");
    if (!FitsFlashWindow(f.factSettingsBase, f.factSettingsSize) || (needs.wholeFlash && !FitsFlashWindow(0, f.flashSize))
        || (needs.calibration && !FitsFlashWindow(f.calibBase, f.calibSize)))
        return Fail(failure, "Flash layout does not fit the flash window");
    return 0;
}

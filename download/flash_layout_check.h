#pragma once
// Whether a flash layout (from a firmware header or from the target) carries
// what a production run needs: a flash model, the factory-settings area, the
// calibration area when audio data is written, and areas that fit the flash
// window, since each becomes an erased image of its size.

#include <QString>

class FlashInfo;

struct FlashLayoutNeeds {
    bool calibration = false; // a CFP file is written
    bool wholeFlash = false;  // the whole flash is rewritten (download mode with firmware)
};

// 0, or TARGET_ERR_NOT_SUPPORT with the operator's text in `failure`.
int CheckFlashLayout(const FlashInfo& layout, const FlashLayoutNeeds& needs, QString* failure);

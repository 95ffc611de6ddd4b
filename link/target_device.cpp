#include "link/target_device.h"

TargetDevice::~TargetDevice() = default;

void TargetDevice::comBreak() {}

unsigned char TargetDevice::acquireRid()
{
    return 0x80;
}

void TargetDevice::releaseRid(unsigned char) {}

#pragma once
// USB device ids and reopen timing, from "cfg/portsetting.ini" (group USB).
// Loaded once, on the first Instance() call; read directly through the fields.

#include <QList>

#include "vossel_export.h"

class SettingLoader;

class VOSSEL_EXPORT PortSetting {
public:
    static PortSetting* Instance();

    PortSetting(const PortSetting&) = default;
    PortSetting& operator=(const PortSetting&) = default;

    QList<unsigned int> usb0DeviceIDs;       // libusb-0.1 devices, vendor id << 16 | product id
    QList<unsigned int> usb1DeviceIDs;       // libusb-1.0 devices, same encoding
    unsigned int reopenDisappearTimeout = 4000; // ms
    unsigned int reopenReappearTimeout = 20000; // ms
    unsigned int reopenSettleTime = 500;     // ms; no key
    unsigned int reopenPollInterval = 100;   // ms
    bool supportBackgroundPolling = true;
    bool traceUsbScan = false;               // no key

private:
    PortSetting();
    ~PortSetting();
    void loadStore(SettingLoader* s);
};

#pragma once
// The baseband chip at the other end of a connection: its id and family, the
// ram-run file that suits it, its register and memory map, the map table that
// its running software publishes, and the short register sequences that put
// it into the boot ROM's host monitor, into calibration mode, or restart it.

#include <string>

#include <QString>

#include "image/flash_info.h"
#include "vossel_export.h"

class TargetConnection;

class VOSSEL_EXPORT ChipInfo {
public:
    explicit ChipInfo(TargetConnection* connection);

    TargetConnection* connection() const;

    // Chip id and flash layout, each read from the target at most once until clearCache().
    [[nodiscard]] static int ReadChipId(TargetConnection* connection, unsigned int& id);
    [[nodiscard]] int getChipId(unsigned int& id);
    [[nodiscard]] int getFlashInfo(FlashInfo& out);
    [[nodiscard]] int setFlashInfo(const FlashInfo& info);
    // Forgets the chip id and a layout read from the target; a layout set with setFlashInfo stays.
    void clearCache();

    // Families admitted: bit 0 the 8809, bit 1 the 8826; the 8955 with either bit.
    static void SetSupportedChipIdTypes(unsigned int types);
    static bool IsChipIdSupported(unsigned int id);
    static bool Is8809(unsigned int id);
    static bool Is8826(unsigned int id);
    static bool Is8809z(unsigned int id);
    static bool Is8809zU01(unsigned int id);

    // Relative path of the ram-run image for the link mode, chip id and flash
    // model; empty when undetermined (unknown chip or link, or a model that is
    // not a plain file-name component).
    static QString RamrunFname(unsigned int mode, unsigned int id, const std::string& model);

    // Register and memory map (physical addresses).
    static unsigned int SYS_CTRL_BASE_ADDRESS();
    static unsigned int SYS_CTRL_REG_DBG();
    static unsigned int SYS_CTRL_RESET_CAUSE_REG();
    static unsigned int SYS_CTRL_WAKE_UP();
    static unsigned int SYS_CTRL_CS_TIME_WRITE_REG();
    static unsigned int SYS_CTRL_CS_CONFIG1_MODE_REG();
    static unsigned int TIMER_BASE_ADDRESS();
    static unsigned int TIMER_WDTIMER_CTRL_REG();
    static unsigned int CHIP_ID_REG();
    // The SPI flash controller moves on the 8955 family; these read the chip id
    // from the target on every call.
    unsigned int SPI_FLASH_BASE_ADDRESS();
    unsigned int SPI_FLASH_CMD_REG();
    unsigned int SPI_FLASH_STATUS_REG();
    static unsigned int XCPU_BASE_ADDRESS();
    static unsigned int XCPU_PC_REG();
    static unsigned int INT_SRAM_BASE_ADDRESS();
    static unsigned int INT_ROM_BASE_ADDRESS();
    static unsigned int PSRAM_BASE_ADDRESS();
    static unsigned int FLASH_BASE_ADDRESS();
    static unsigned int bootHostXCtxAddress();
    static unsigned int bootSectorStructPtrAddress();
    static unsigned int mapTablePtrAddress();
    static unsigned int bootUsbMonitorPtrAddress();
    static unsigned int INT_DEBUG_HOST_BASE_ADDRESS();
    static unsigned int INT_DEBUG_HOST_CTRL_SET_REG();
    static unsigned int INT_DEBUG_HOST_CTRL_CLR_REG();
    static unsigned int INT_DEBUG_HOST_CFG_REG();
    static unsigned int INT_DEBUG_HOST_H2P_STATUS_REG();
    static unsigned int INT_DEBUG_HOST_P2H_STATUS_REG();

    // Address spaces.
    static bool isKseg0(unsigned int address);
    static bool isKseg1(unsigned int address);
    static unsigned int physicalAddress(unsigned int address);
    static unsigned int flashOffset(unsigned int address);
    static unsigned int flashPhysicalAddress(unsigned int offset);
    static bool isFlashBootAddress(unsigned int address);
    static bool isSram(unsigned int address);
    static bool isPsram(unsigned int address);
    static bool isFlash(unsigned int address);
    static bool isBootMagic(unsigned int word);
    // The boot magic followed by three zero words (h points to four words).
    static bool isBootMagicHeader(const unsigned int* h);

    // Map table readers: the record pointers the running software publishes.
    [[nodiscard]] int getFlashAccessAddress(unsigned int& out);
    [[nodiscard]] int getCalibAccessAddress(unsigned int& out);
    [[nodiscard]] int getCalibVersionAddress(unsigned int& out);
    [[nodiscard]] int getStackAccessAddress(unsigned int& out);
    [[nodiscard]] int getMapMemdVersionAddress(unsigned int& out);
    [[nodiscard]] int getMapMemdAccessAddress(unsigned int& out);
    [[nodiscard]] int getMapBtdVersionAddress(unsigned int& out);
    [[nodiscard]] int getMapBtdAccessAddress(unsigned int& out);
    [[nodiscard]] int getMapMmiVersionAddress(unsigned int& out);
    [[nodiscard]] int getMapMmiAccessAddress(unsigned int& out);
    // The running software's version text.
    [[nodiscard]] int getVersion(std::string& out);

    // Monitor and control sequences.
    [[nodiscard]] int enableDebugHost();
    [[nodiscard]] int disableWatchdog();
    [[nodiscard]] int xfbp();
    [[nodiscard]] int xrbp();
    [[nodiscard]] int probeDevice();
    [[nodiscard]] int chipRestart();
    [[nodiscard]] int configEbcRam();
    [[nodiscard]] int targetExecuteAndJump(unsigned int address, unsigned int first, unsigned int second);
    [[nodiscard]] int enterHostMonitor();
    [[nodiscard]] int enterCalib();
    [[nodiscard]] int waitMemdMapReady(unsigned int timeoutMs);
    [[nodiscard]] int waitMmiMapReady(unsigned int timeoutMs);
    [[nodiscard]] int hostPrepareRamRun(bool waitMmi, bool waitMemd);

private:
    [[nodiscard]] int readMapSlot(unsigned int slotOffset, unsigned int& out);
    [[nodiscard]] int waitMapReady(unsigned int versionSlot, const char* name, unsigned int timeoutMs);
    bool hostMode() const;
    bool usbMode() const;

    unsigned int flashAccessSlot_;
    unsigned int calibVersionSlot_;
    unsigned int calibAccessSlot_;
    unsigned int stackAccessSlot_;
    TargetConnection* connection_;
    unsigned int chipId_;
    FlashInfo flashInfo_;
    int flashInfoState_;
    int chipIdKnown_;
    unsigned int eventTimeout_;
};

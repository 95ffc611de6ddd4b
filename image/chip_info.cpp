#include "image/chip_info.h"

ChipInfo::ChipInfo(TargetConnection* connection)
    : flashAccessSlot_(0xA4), calibVersionSlot_(0x90), calibAccessSlot_(0x94), stackAccessSlot_(0x54),
      connection_(connection), chipId_(0), flashInfoState_(0), chipIdKnown_(0), eventTimeout_(2000) {}

TargetConnection* ChipInfo::connection() const { return {}; }
int ChipInfo::ReadChipId(TargetConnection* /*connection*/, unsigned int& /*id*/) { return {}; }
int ChipInfo::getChipId(unsigned int& /*id*/) { return {}; }
int ChipInfo::getFlashInfo(FlashInfo& /*out*/) { return {}; }
int ChipInfo::setFlashInfo(const FlashInfo& /*info*/) { return {}; }
void ChipInfo::clearCache() {}
void ChipInfo::SetSupportedChipIdTypes(unsigned int /*types*/) {}
bool ChipInfo::IsChipIdSupported(unsigned int /*id*/) { return {}; }
bool ChipInfo::Is8809(unsigned int /*id*/) { return {}; }
bool ChipInfo::Is8826(unsigned int /*id*/) { return {}; }
bool ChipInfo::Is8809z(unsigned int /*id*/) { return {}; }
bool ChipInfo::Is8809zU01(unsigned int /*id*/) { return {}; }
QString ChipInfo::RamrunFname(unsigned int /*mode*/, unsigned int /*id*/, const std::string& /*model*/) { return {}; }
unsigned int ChipInfo::SYS_CTRL_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::SYS_CTRL_REG_DBG() { return {}; }
unsigned int ChipInfo::SYS_CTRL_RESET_CAUSE_REG() { return {}; }
unsigned int ChipInfo::SYS_CTRL_WAKE_UP() { return {}; }
unsigned int ChipInfo::SYS_CTRL_CS_TIME_WRITE_REG() { return {}; }
unsigned int ChipInfo::SYS_CTRL_CS_CONFIG1_MODE_REG() { return {}; }
unsigned int ChipInfo::TIMER_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::TIMER_WDTIMER_CTRL_REG() { return {}; }
unsigned int ChipInfo::CHIP_ID_REG() { return {}; }
unsigned int ChipInfo::SPI_FLASH_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::SPI_FLASH_CMD_REG() { return {}; }
unsigned int ChipInfo::SPI_FLASH_STATUS_REG() { return {}; }
unsigned int ChipInfo::XCPU_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::XCPU_PC_REG() { return {}; }
unsigned int ChipInfo::INT_SRAM_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::INT_ROM_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::PSRAM_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::FLASH_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::bootHostXCtxAddress() { return {}; }
unsigned int ChipInfo::bootSectorStructPtrAddress() { return {}; }
unsigned int ChipInfo::mapTablePtrAddress() { return {}; }
unsigned int ChipInfo::bootUsbMonitorPtrAddress() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_BASE_ADDRESS() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_CTRL_SET_REG() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_CTRL_CLR_REG() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_CFG_REG() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_H2P_STATUS_REG() { return {}; }
unsigned int ChipInfo::INT_DEBUG_HOST_P2H_STATUS_REG() { return {}; }
bool ChipInfo::isKseg0(unsigned int /*address*/) { return {}; }
bool ChipInfo::isKseg1(unsigned int /*address*/) { return {}; }
unsigned int ChipInfo::physicalAddress(unsigned int /*address*/) { return {}; }
unsigned int ChipInfo::flashOffset(unsigned int /*address*/) { return {}; }
unsigned int ChipInfo::flashPhysicalAddress(unsigned int /*offset*/) { return {}; }
bool ChipInfo::isFlashBootAddress(unsigned int /*address*/) { return {}; }
bool ChipInfo::isSram(unsigned int /*address*/) { return {}; }
bool ChipInfo::isPsram(unsigned int /*address*/) { return {}; }
bool ChipInfo::isFlash(unsigned int /*address*/) { return {}; }
bool ChipInfo::isBootMagic(unsigned int /*word*/) { return {}; }
bool ChipInfo::isBootMagicHeader(const unsigned int* /*h*/) { return {}; }
int ChipInfo::getFlashAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getCalibAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getCalibVersionAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getStackAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapMemdVersionAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapMemdAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapBtdVersionAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapBtdAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapMmiVersionAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getMapMmiAccessAddress(unsigned int& /*out*/) { return {}; }
int ChipInfo::getVersion(std::string& /*out*/) { return {}; }
int ChipInfo::enableDebugHost() { return {}; }
int ChipInfo::disableWatchdog() { return {}; }
int ChipInfo::xfbp() { return {}; }
int ChipInfo::xrbp() { return {}; }
int ChipInfo::probeDevice() { return {}; }
int ChipInfo::chipRestart() { return {}; }
int ChipInfo::configEbcRam() { return {}; }
int ChipInfo::targetExecuteAndJump(unsigned int /*address*/, unsigned int /*first*/, unsigned int /*second*/) { return {}; }
int ChipInfo::enterHostMonitor() { return {}; }
int ChipInfo::enterCalib() { return {}; }
int ChipInfo::waitMemdMapReady(unsigned int /*timeoutMs*/) { return {}; }
int ChipInfo::waitMmiMapReady(unsigned int /*timeoutMs*/) { return {}; }
int ChipInfo::hostPrepareRamRun(bool /*waitMmi*/, bool /*waitMemd*/) { return {}; }
int ChipInfo::readMapSlot(unsigned int /*slotOffset*/, unsigned int& /*out*/) { return {}; }
int ChipInfo::waitMapReady(unsigned int /*versionSlot*/, const char* /*name*/, unsigned int /*timeoutMs*/) { return {}; }
bool ChipInfo::hostMode() const { return {}; }
bool ChipInfo::usbMode() const { return {}; }

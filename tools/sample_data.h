#pragma once
// Our own sample inputs for tests, benchmarks and the demo: a firmware image,
// a CFP audio-data image, a GPS receiver image, the ram-run images the
// simulator accepts, and the production-station INI file. Everything is made
// from a seeded generator, so the same options always give the same bytes.

#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>
#include <QString>

#include "sim/ramrun_descriptor.h"

class LodData;

namespace samples {

struct SampleOptions {
    std::uint32_t flashSize = 4 * 1024 * 1024;
    std::string flashModel = "SIMNOR32"; // the simulator's default flash model
    std::uint32_t seed = 1;
    // Flash bytes from offset 0 that the firmware image covers.
    std::uint32_t firmwareBytes = 512 * 1024;
    // Leave some 64 KiB blocks out of the firmware image.
    bool firmwareGaps = true;
};

// Where the areas lie for a flash size (the same places the simulator's
// firmware publishes): calibration 0x6000 below the end (RF part 0x2000 into it),
// factory settings in the last 0x2000, user data below the calibration (256 KiB,
// an eighth of the flash on small parts).
struct SampleLayout {
    std::uint32_t flashSize;
    std::uint32_t ramPhySize;
    std::uint32_t calibBase;
    std::uint32_t calibSize;
    std::uint32_t factSettingsBase;
    std::uint32_t userDataBase;
    std::uint32_t userDataSize;
};
SampleLayout LayoutFor(std::uint32_t flashSize);

// Kseg0 address of flash offset 0, the segment firmware images are linked for.
constexpr std::uint32_t FlashImageBase = 0x88000000;
// Where the ram-run body lies in SRAM (kseg0), clear of the boot ROM's context,
// its pointers and the programmer's top 16 KiB.
constexpr std::uint32_t RamrunBodyAddress = 0x81C01000;
constexpr std::uint32_t RamrunBodyBytes = 6 * 1024;

std::unique_ptr<LodData> MakeFirmware(const SampleOptions& options);
std::unique_ptr<LodData> MakeCfp(const SampleOptions& options);
QByteArray MakeGpsImage(const SampleOptions& options);
std::unique_ptr<LodData> MakeRamrun(vsim::ChipFamily family, std::uint32_t link, const SampleOptions& options);
// A chip id of the family, as the simulator reports it.
std::uint32_t ChipIdOf(vsim::ChipFamily family);

// Writes firmware.lod, firmware.mvx (the same firmware as a package), audio.cfp, gps.img, ramrun/*.lod and cfg/PhaseCheck.ini
// under outDir. False with a message on failure.
bool WriteSamples(const QString& outDir, const SampleOptions& options, QString* error);

} // namespace samples

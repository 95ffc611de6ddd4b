/*
 * Checks the tool settings and loads the files a batch writes into objects owned by InputSet, and
 * exposes them as raw pointers through DownloadInputs. load runs the setting and station checks,
 * then reads the firmware (a plain LOD or a package deciphered in memory) and its header layout,
 * then the CFP file, then the GPS image. Every failure goes through fail, which calls release, so
 * a failed load leaves nothing loaded. The pointers in inputs_ refer to members and stay valid
 * until the next load, release or destruction. notes_ collects files accepted without a checksum
 * line.
 */
#include "download/download_inputs.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include "download/firmware_package.h"
#include "download/flash_image_cache.h"
#include "download/station_choice.h"
#include "download/tool_settings.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "image/lod_packet.h"

namespace {

bool IsKnown(unsigned int field)
{
    return field != FlashInfo::UNKNOWN;
}

// Every area that a production run writes must be named by the header.
bool IsCompleteLayout(const FlashInfo& f)
{
    // The model must be named and all six layout fields must differ from FlashInfo::UNKNOWN.
    return !f.model.empty() && IsKnown(f.flashSize) && IsKnown(f.factSettingsBase) && IsKnown(f.factSettingsSize) &&
           IsKnown(f.calibBase) && IsKnown(f.calibRfBase) && IsKnown(f.calibSize);
}

bool Exists(const QString& path)
{
    // False for an empty path, a directory or a missing file.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// In the flash window, by its cached or uncached address or its physical one.
bool InFlash(unsigned int address)
{
    // 0x08000000 up to 0x08FFFFFF is taken as the physical flash window.
    return ChipInfo::isFlash(address) || (address >= 0x08000000u && address < 0x09000000u);
}

// A packet outside the flash (a RAM section) would be folded into a flash
// offset and written over whatever lies there; null when there is none.
const LodPacket* PacketOutsideFlash(const LodData& image)
{
    for (const LodPacket* packet : image.packets()) {
        // end is computed in 64 bits so base plus size cannot wrap. Both the first and the last
        // byte must lie in flash: base 0x08FFFF00 with size 0x200 ends at 0x09000100, and its last
        // byte 0x090000FF is outside, so the packet is returned. Empty packets are skipped.
        const std::uint64_t end = std::uint64_t(packet->baseAddress) + packet->size();
        if (packet->size() != 0 &&
            (!InFlash(packet->baseAddress) || end > 0xFFFFFFFFu || !InFlash(unsigned(end - 1))))
            return packet;
    }
    return nullptr;
}

} // namespace

InputSet::InputSet() = default;
InputSet::~InputSet() = default;

void InputSet::release()
{
    // inputs_ is cleared together with its owners, so no pointer outlives the image it names.
    inputs_ = {};
    flashImages_.reset();
    firmware_.reset();
    cfp_.reset();
    package_.reset();
    notes_.clear();
}

bool InputSet::fail(const QString& message, const QString& logLine, QString* messageOut, QString* logLineOut)
{
    // Because release runs first, earlier notes are also dropped on failure.
    release();
    if (messageOut)
        *messageOut = message;
    if (logLineOut)
        *logLineOut = logLine;
    return false;
}

bool InputSet::Check(const ToolSettings& s, QString* message)
{
    QString problem;
    // The checks run in a fixed order and only the first problem is reported; the message is empty
    // when everything passes.
    if (!s.gsmDnload && !s.imageDnload)
        problem = QStringLiteral("8955 and GPS must be enabled at least one!");
    else if (!s.isImagePowerModeValid())
        problem = QStringLiteral("The GPS power mode is error! The value must be 0 or 1 or 2,refer to VIB/VCAM/GPIO24.");
    else if (s.gsmDnload && !HasGsmInput(s))
        problem = s.mode == ToolSettings::DownloadMode
            ? QStringLiteral("No firmware file: %1").arg(s.lodFname)
            : QStringLiteral("No firmware or CFP file: %1 %2").arg(s.lodFname, s.cfpFname);
    else if (s.imageDnload && !Exists(s.imageFname))
        problem = QStringLiteral("No GPS image file: %1").arg(s.imageFname);
    if (message)
        *message = problem;
    return problem.isEmpty();
}

bool InputSet::HasGsmInput(const ToolSettings& s)
{
    // The upgrade build may write the audio data alone.
    return s.mode == ToolSettings::DownloadMode ? Exists(s.lodFname) : Exists(s.lodFname) || Exists(s.cfpFname);
}

// `what` names the kind of file in the texts ("cfp file "; empty for the firmware).
bool InputSet::loadImage(LodData& image, const std::function<bool(LodData&, QString*)>& read, const QString& name,
                         const QString& what, const ToolSettings& s, QString* message, QString* logLine)
{
    QString why;
    // why carries the reader's own reason, and it appears in both the operator text and the log
    // line.
    if (!read(image, &why))
        return fail(QStringLiteral("Can't load %1%2: %3").arg(what, name, why),
                    QStringLiteral("Error: can't load %1%2: %3").arg(what, name, why), message, logLine);
    if (const LodPacket* packet = PacketOutsideFlash(image)) {
        why = QStringLiteral("the packet at 0x%1 lies outside the flash (a RAM section?): only flash is written")
                  .arg(packet->baseAddress, 8, 16, QLatin1Char('0'));
        return fail(QStringLiteral("Can't load %1%2: %3").arg(what, name, why),
                    QStringLiteral("Error: can't load %1%2: %3").arg(what, name, why), message, logLine);
    }
    if (image.hasChecksum())
        return true;
    // A file without a checksum line is refused only when requireChecksum is set; otherwise it is
    // accepted and recorded in notes_.
    if (s.requireChecksum)
        return fail(QStringLiteral("Can't load %1%2: it has no #checksum= line (requireChecksum=1)").arg(what, name),
                    QStringLiteral("Error: can't load %1%2: no #checksum= line").arg(what, name), message, logLine);
    notes_ << QStringLiteral("%1%2 has no #checksum= line: its words could not be checked").arg(what, name);
    return true;
}

bool InputSet::load(ToolSettings* s, QString* message, QString* logLine)
{
    // Starting from release makes a second load independent of the first.
    release();
    // The log line defaults to empty, which is what Check's failures get; every later failure
    // passes an "Error:" line.
    const auto failed = [&](const QString& text, const QString& line = {}) {
        return fail(text, line, message, logLine);
    };
    QString problem;
    if (!Check(*s, &problem))
        return failed(problem);
    problem = UnlistedStationProblem(*s);
    if (!problem.isEmpty())
        return failed(problem, QStringLiteral("Error: %1").arg(problem));

    // The settings pointer is set before loading; any failure below clears it again through
    // release.
    inputs_.settings = s;
    if (s->gsmDnload && !s->lodFname.isEmpty()) {
        const QString& name = s->lodFname;
        // name refers to s->lodFname, which outlives this lambda because the lambda is used only
        // within load.
        std::function<bool(LodData&, QString*)> read = [&name](LodData& image, QString* why) {
            return image.loadWhole(name, why);
        };
        if (FirmwarePackage::IsPackageName(name)) {
            package_ = std::make_unique<FirmwarePackage>();
            QString why;
            if (!package_->open(name, &why))
                return failed(QStringLiteral("Can't load %1: %2").arg(name, why),
                              QStringLiteral("Error: can't load %1: %2").arg(name, why));
            // A deciphered package has lost its final line feed.
            read = [this](LodData& image, QString* why) {
                QBuffer text;
                text.setData(package_->lodText());
                return text.open(QIODevice::ReadOnly) && image.loadWhole(text, why, false);
            };
        }
        // Allocated before reading, so loadImage's failure path can release it along with
        // everything else.
        firmware_ = std::make_unique<LodData>();
        if (!loadImage(*firmware_, read, name, QString(), *s, message, logLine))
            return false;
        const LodHeader* header = firmware_->getHeader();
        if (!header)
            return failed(QStringLiteral("Invalid lod header %1").arg(name),
                          QStringLiteral("Error: invalid lod header %1").arg(name));
        FlashInfo layout;
        layout.loadFromLodHeader(*header);
        if (!IsCompleteLayout(layout))
            return failed(QStringLiteral("Incomplete lod header %1").arg(name),
                          QStringLiteral("Error: incomplete lod header %1").arg(name));
        // The firmware is exposed only after its header passed the layout check. A fresh cache is
        // made on each load and is shared by the batch's ports.
        inputs_.firmware = firmware_.get();
        flashImages_ = std::make_unique<FlashImageCache>();
        inputs_.flashImages = flashImages_.get();
    }
    // The CFP file is loaded whenever it is named and the GSM download is on, even in download
    // mode where Check requires only the firmware.
    if (s->gsmDnload && !s->cfpFname.isEmpty()) {
        cfp_ = std::make_unique<LodData>();
        const auto read = [s](LodData& image, QString* why) { return image.loadWhole(s->cfpFname, why); };
        if (!loadImage(*cfp_, read, s->cfpFname, QStringLiteral("cfp file "), *s, message, logLine))
            return false;
        inputs_.cfp = cfp_.get();
    }
    if (s->imageDnload) {
        QFile image(s->imageFname);
        if (!image.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("Can't load image file %1").arg(s->imageFname),
                          QStringLiteral("Error: can't load image file %1").arg(s->imageFname));
        // The GPS image goes into the settings rather than into InputSet, so release leaves
        // imageData as it is.
        s->imageData = image.readAll();
        // The UART ID is checked after the file is read, so a file that cannot be read is reported
        // first.
        if (s->imageUartID != 1 && s->imageUartID != 2)
            return failed(QStringLiteral("Image Uart ID must be 1 or 2!"), QStringLiteral("Error: image UART ID!"));
    }
    return true;
}

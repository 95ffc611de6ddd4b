#include "download/download_inputs.h"

#include <QFile>
#include <QFileInfo>

#include "download/firmware_package.h"
#include "download/tool_settings.h"
#include "image/flash_info.h"
#include "image/lod_data.h"

namespace {

bool IsKnown(unsigned int field)
{
    return field != FlashInfo::UNKNOWN;
}

// Every area that a production run writes must be named by the header.
bool IsCompleteLayout(const FlashInfo& f)
{
    return !f.model.empty() && IsKnown(f.flashSize) && IsKnown(f.factSettingsBase) && IsKnown(f.factSettingsSize) &&
           IsKnown(f.calibBase) && IsKnown(f.calibRfBase) && IsKnown(f.calibSize);
}

bool Exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

InputSet::InputSet() = default;
InputSet::~InputSet() = default;

void InputSet::release()
{
    inputs_ = {};
    firmware_.reset();
    cfp_.reset();
    package_.reset();
    firmwarePath_.clear();
}

bool InputSet::fail(const QString& message, const QString& logLine, QString* messageOut, QString* logLineOut)
{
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

bool InputSet::load(ToolSettings* s, QString* message, QString* logLine)
{
    release();
    const auto failed = [&](const QString& text, const QString& line = {}) {
        return fail(text, line, message, logLine);
    };
    QString problem;
    if (!Check(*s, &problem))
        return failed(problem);

    inputs_.settings = s;
    if (s->gsmDnload && !s->lodFname.isEmpty()) {
        const QString& name = s->lodFname;
        firmwarePath_ = name;
        if (FirmwarePackage::IsPackageName(name)) {
            package_ = std::make_unique<FirmwarePackage>();
            if (!package_->open(name))
                return failed(QStringLiteral("Can't load %1").arg(name), QStringLiteral("Error: can't load %1").arg(name));
            firmwarePath_ = package_->lodPath();
        }
        firmware_ = std::make_unique<LodData>();
        if (!firmware_->load(firmwarePath_))
            return failed(QStringLiteral("Can't load %1").arg(name), QStringLiteral("Error: can't load %1").arg(name));
        const LodHeader* header = firmware_->getHeader();
        if (!header)
            return failed(QStringLiteral("Invalid lod header %1").arg(name),
                          QStringLiteral("Error: invalid lod header %1").arg(name));
        FlashInfo layout;
        layout.loadFromLodHeader(*header);
        if (!IsCompleteLayout(layout))
            return failed(QStringLiteral("Incomplete lod header %1").arg(name),
                          QStringLiteral("Error: incomplete lod header %1").arg(name));
        inputs_.firmware = firmware_.get();
    }
    if (s->gsmDnload && !s->cfpFname.isEmpty()) {
        cfp_ = std::make_unique<LodData>();
        if (!cfp_->load(s->cfpFname))
            return failed(QStringLiteral("Can't load cfp file %1").arg(s->cfpFname),
                          QStringLiteral("Error: can't load cfp file %1").arg(s->cfpFname));
        inputs_.cfp = cfp_.get();
    }
    if (s->imageDnload) {
        QFile image(s->imageFname);
        if (!image.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("Can't load image file %1").arg(s->imageFname),
                          QStringLiteral("Error: can't load image file %1").arg(s->imageFname));
        s->imageData = image.readAll();
        if (s->imageUartID != 1 && s->imageUartID != 2)
            return failed(QStringLiteral("Image Uart ID must be 1 or 2!"), QStringLiteral("Error: image UART ID!"));
    }
    return true;
}

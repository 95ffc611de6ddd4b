#pragma once
// What one batch writes into every port: the tool settings, the GSM firmware
// and the CFP audio data. The record is copied into each port's worker; the
// loaded images belong to an InputSet that outlives the batch.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class FirmwarePackage;
class FlashImageCache;
class LodData;
class ToolSettings;

struct DownloadInputs {
    ToolSettings* settings = nullptr;
    LodData* firmware = nullptr; // null when the GSM download is off or no file is named
    LodData* cfp = nullptr;      // null when no CFP file is named or the GSM download is off
    // The whole-flash images made from `firmware`, shared by the batch's ports;
    // null: every run makes its own.
    FlashImageCache* flashImages = nullptr;
};

// Checks and loads the inputs that the settings name, as a front end does
// before a start: the switches, the GPS power mode and UART, the firmware
// (deciphering a package), its header's flash layout, the CFP file and the
// GPS image (into the settings' image data).
class InputSet {
public:
    InputSet();
    ~InputSet();
    InputSet(const InputSet&) = delete;
    InputSet& operator=(const InputSet&) = delete;

    // False when an input is missing or bad: `message` is the text for the
    // operator, `logLine` the run-log line ("Error: ..."; empty for the
    // checks that come before any file is read). Nothing stays loaded then.
    bool load(ToolSettings* settings, QString* message, QString* logLine);
    // The checks of load() that read no file: the switches, the GPS power
    // mode and that the files named exist. False with the operator's text.
    static bool Check(const ToolSettings& settings, QString* message);
    // Whether the GSM side has a file to write: the firmware, or in the
    // upgrade build the firmware or the CFP file.
    static bool HasGsmInput(const ToolSettings& settings);
    void release();

    const DownloadInputs& inputs() const { return inputs_; }
    // Facts about loaded inputs that the run log and report should carry
    // (a file without a checksum line).
    const QStringList& notes() const { return notes_; }
    // The firmware package that was loaded, deciphered in memory; null for a
    // plain LOD file.
    const FirmwarePackage* package() const { return package_.get(); }

private:
    bool fail(const QString& message, const QString& logLine, QString* messageOut, QString* logLineOut);
    // `read` loads the image and says why it could not.
    bool loadImage(LodData& image, const std::function<bool(LodData&, QString*)>& read, const QString& name,
                   const QString& what, const ToolSettings& s, QString* message, QString* logLine);

    DownloadInputs inputs_;
    std::unique_ptr<LodData> firmware_;
    std::unique_ptr<LodData> cfp_;
    std::unique_ptr<FlashImageCache> flashImages_;
    std::unique_ptr<FirmwarePackage> package_;
    QStringList notes_;
};

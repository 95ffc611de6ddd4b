#pragma once
// The production tool's own settings: which ports to scan, which inputs to
// write, the station and serial-number rules. One object per front end, read
// by every port's worker while a batch runs. Stored in "cfg/download.ini"
// (download mode) or "cfg/upgrade.ini" (upgrade mode); the mode decides the
// file, the group, the keys that exist and their defaults.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class SettingLoader;

class ToolSettings {
public:
    static constexpr int UpgradeMode = 1;
    static constexpr int DownloadMode = 0;

    explicit ToolSettings(int mode);

    int mode;
    bool useCom;
    bool useUsb;
    bool enableUSB = true;
    QString lodFname;
    QString cfpFname;
    bool isPhaseCheck = false;
    bool isEnableInitFact = false;
    bool initFactData;
    QString currentStation;
    QString checkStation;
    QByteArray winGeometry;
    QByteArray tblState;
    QString language = QStringLiteral("Chinese");
    bool comAutoStart = true;
    bool usbAutoStart = true;
    int idlePollingInterval = 200;
    int workPollingInterval = 1000;
    bool isEnableNewPort = true;
    int startDelay = 3000;
    int waitEventTimeout = 4000;
    bool requireChecksum = false; // refuse firmware and CFP files without a "#checksum=" line
    bool writeMBSN = false;
    bool writePSN = false;
    int maxMBSNlen = 17;
    int maxPSNLen = 20;
    bool snAutoGen = false;
    int SNDelay;
    QString MBSNMatch;
    QString PSNMatch;
    bool isCheckCalib;
    bool isEnablePhaseCheck = true;
    bool PowerOff = false;
    bool isEraseUser = false;
    bool skipUnchanged; // program only the 64 KiB blocks the flash does not hold already
    bool imageDnload = false;
    bool imageClockOut = false;
    int imageUartID = 1;
    int imagePowerMode = 0;
    QString imageFname;
    QByteArray imageData; // contents of the GPS image file; never stored
    bool gsmDnload = true; // key "8955Dnload"
    QString stationName;   // names the station in the unit records; empty: the host's name
    QString unitDatabase;  // a line's PostgreSQL URL; empty: the station's own journal only
    QString skipPorts;     // port names, comma-separated, that the scanner never opens

    // "cfg/download.ini" or "cfg/upgrade.ini", relative to the current directory.
    QString fileName() const;
    QString groupName() const;

    // A missing file or key leaves the value as it is; a number outside its
    // sane range is brought to the nearest end of it (see rangeNotes).
    void load();
    void save();
    // Both directions through one description of every key. Keys used only
    // inside the tool are written when "DUMP_INTERNAL_SETTING" is set.
    void loadStore(SettingLoader* loader);

    // Sets keys in memory from text, with the file's key names and value
    // syntax. False, changing nothing, when a key does not exist in this mode
    // or a value does not convert; `error` then says which.
    bool applyOverrides(const QMap<QString, QString>& values, QString* error);
    // One line for every number that load or applyOverrides found outside its
    // range: the key, the value given and the value used instead.
    const QStringList& rangeNotes() const { return rangeNotes_; }
    // Every key of this mode, in file order.
    QStringList keys() const;

    // 3 (USB targets) when useUsb, else 2 (debug-host targets on serial ports).
    int portKind() const;
    bool needsSnInput() const;
    // The names of skipPorts, blanks around them dropped.
    QStringList skippedPorts() const;
    // The rule of a typed serial number as the operator reads it (the cell
    // editors' hint), and the same rule matching whole texts only.
    QString mbsnPattern() const;
    QString psnPattern() const;
    QRegularExpression mbsnRegExp() const;
    QRegularExpression psnRegExp() const;
    bool isMbsnLengthOk(const QString& text) const;
    bool isPsnLengthOk(const QString& text) const;
    QString generateMbsn();
    QString generatePsn();
    // Text of `length` characters from the current local time; two calls never
    // share a millisecond. Safe from any thread.
    QString generateSn(int length);
    QString snHint() const;
    bool isImagePowerModeValid() const;
    // The power mode as the GPS image command takes it, false when out of range.
    static bool ImagePowerModeCode(int mode, unsigned int& code);

private:
    // Why `key` is refused: the keys of this mode, or that serial numbers
    // belong to download mode.
    QString UnknownKeyText(const QString& key, const QStringList& known) const;
    void loadStoreKeys(SettingLoader* loader, bool withInternal);
    void storeAllKeys(const QString& path);
    void keepNumbersInRange();
    void forgetRangeNote(const QString& key);

    QMutex snLock_;
    qint64 lastSnTime_ = 0;
    QStringList rangeNotes_;
};

#pragma once
// One port's whole production run: open the port, load the ram-run flash
// programmer, check the RF calibration and station flags, write the GPS
// image, program and verify the GSM firmware (over a serial port with up to
// three more passes), write the audio data into the calibration area, prepare
// and store the factory block (serial numbers, station flag), power the chip
// off, close the port. Every port of a batch owns one worker; each runs its
// production runs on a thread of its own. The GUI's port controller and the
// command line drive the same worker.
//
// Before every start the caller sets portName (and mbsn, psn in download
// mode); init() hands over the settings and the batch's inputs.

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>
#include <functional>
#include <optional>

#include "download/download_inputs.h"
#include "download/factory_identity.h"
#include "download/port_led.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "widgets/single_shot_worker.h"

class PlannedImage;
class ToolSettings;

// Why a run failed, beside the operator's text: the code of the operation that
// failed (the library's own where one failed), its text, and the flash or RAM
// address where it is known.
struct DownloadRunCause {
    int code = 0;
    QString text;
    std::optional<unsigned int> address;
};

// Facts of the last run that a report needs beyond the finish code.
struct DownloadRunFacts {
    int code = 0;                 // 0, or the code that ended the run
    QString failure;              // the last workerException text; empty when none was sent
    bool portOpened = false;      // the connection was made
    DownloadRunCause cause;       // of the last failure; code 0 when the run passed
    unsigned int chipId = 0;      // 0 when the id was not read
    unsigned int bytesProgrammed = 0; // bytes of the last program pass (0 when nothing was programmed)
    int blocks = 0;               // erase-and-program chunks of the last program pass
    int blocksUnchanged = 0;      // of those, the flash held already (not written)
    bool rfCalibrationErased = false; // a valid RF calibration was programmed over (download build)
    qint64 elapsedMs = 0;         // from the start of the run to its report
    FactoryIdentity before;       // the factory block as the run read it
    FactoryIdentity after;        // as the run left it: stored, or unchanged from `before`
    bool refused = false;         // the identity check refused the unit before anything was written
};

// Asked once the factory block is read, before anything is written: a
// non-empty text refuses the unit (the run ends failed with that text).
// Called on the worker's thread.
using IdentityCheck = std::function<QString(const FactoryIdentity& onModule)>;

class DownloadWorker : public SingleShotWorker {
    Q_OBJECT

public:
    // Display keys of the steps, reported through workerStep. The order of
    // execution differs from the numbering.
    enum Step {
        StepNone = 0,
        StepOpenPort = 1,
        StepRamRun = 2,
        StepCheckFlags = 3,
        StepProgram = 4,
        StepVerify = 5,
        StepAudioData = 6,
        StepInitFactoryData = 7,
        StepWriteFlags = 8,
        StepWriteSn = 9,
        StepUpdateFactoryData = 10,
        StepInitialImage = 11,
        StepSendImageData = 12,
        StepVerifyImage = 13,
        StepProgramImage = 14,
        StepClosePort = 15, // named, never reported
    };
    static constexpr int StepCount = 16;
    // "Open Port", "RAMRUN", ...; empty for StepNone and numbers outside the table.
    static QString StepName(int step);

    // Codes sent with workerFinished.
    enum Finish { FinishPassed = 0, FinishFailed = 1, FinishCanceled = 2 };

    // The tool's own generic failure code.
    static constexpr int DOWNLOAD_ERR_FAILED = -1000;
    // Extra passes of program and verify after a failed verify over a serial port.
    static constexpr int VerifyRetryPasses = 3;
    // Pause before the chip is shut down.
    static constexpr unsigned long PowerOffDelayMs = 200;

    explicit DownloadWorker(QObject* parent = nullptr);
    ~DownloadWorker() override;

    // Stores the settings pointer (not owned) and a copy of the inputs.
    void init(ToolSettings* settings, const DownloadInputs& inputs);

    // Lights the fixture lamp on `port`'s RTS line for `ms` milliseconds, as a
    // job of its own on the worker's thread (the job's portName): the caller
    // never waits for the lamp, and stop() puts it out at once. A lamp still
    // burning from before goes out first. Call it while no run is in progress.
    // Ports without a serial device have no lamp.
    void startLamp(int ms, const QString& port);
    // Lamp time after a failure, attempts and pauses of the lamp port's open
    // (tests shorten them).
    void setLedTiming(const PortLedTiming& timing);

    // Folder of the ram-run files; empty (the default): the "ramrun/" folder
    // of the current directory, as ChipInfo::RamrunFname names it.
    void setRamrunDir(const QString& dir);

    // Facts of the last finished run; safe from any thread once workerFinished arrived.
    DownloadRunFacts lastRun() const;
    // Set while the worker is idle; empty: no check.
    void setIdentityCheck(IdentityCheck check);

    // Set by the caller before every start.
    QString portName;
    QString mbsn;
    QString psn;

signals:
    void workerLog(QString text);
    void workerStep(int step);
    void workerProgress(int percent);
    void workerException(QString text);
    void workerFinished(int code);
    // Last of every job, after the lamp that a failure lights: the worker has
    // let go of the port, which the scanner may probe again.
    void portReleased();
    void workerSetRstLed(bool status); // declared for the fixture; never emitted

public slots:
    // Connected to the flash programmer of the current run; re-sent as
    // workerProgress, once a second at most: the first and the last report
    // of a step always, the chunks in between when their second has come.
    void programProgress(int percent);

protected:
    void run() override;
    // Interrupts a transfer of the current run's programmer.
    void onStop() override;

private:
    struct RunObjects;
    struct RunStep;
    static const RunStep RunSteps[];

    int runSteps();
    int openPort();
    int ramRun();
    void setUp();
    int loadFlashLayout();
    int checkChip(unsigned int& id);
    int startProgrammer(unsigned int id);
    int loadFactoryBlock();
    int checkIdentity();
    int checkFlags();
    int checkRfCalibration();
    bool holdsValidRfCalibration();
    int checkStationFlags();
    int initialImage();
    int sendImageData();
    int verifyImage();
    int programImage();
    int eraseUserData();
    int programFirmware();
    // The image this run writes, shared with the batch's other runs.
    int plannedImage(std::shared_ptr<const PlannedImage>& image);
    int buildUpgradeImage(LodData& image);
    int buildDownloadImage(LodData& image);
    int verifyFirmware();
    // Where the programmer's last program or verify failed, as the chip addresses the flash.
    std::optional<unsigned int> failedFlashAddress() const;
    int verifyPass();
    int programVerifyRetry();
    int writeAudioData();
    int initFactoryData();
    int writeSerialNumbers();
    int writeStationFlag();
    int updateFactoryData();
    int powerOff();
    void closePort();
    void finish(int code);
    void lightLamp(int ms);

    int stepStopped();
    int fail(const QString& text, int code, int cause = 0, std::optional<unsigned int> address = {});
    int failWithCode(const QString& text, int code, std::optional<unsigned int> address = {});
    int logFailure(const QString& text, int code, int cause = 0, std::optional<unsigned int> address = {});
    void noteCause(int cause, std::optional<unsigned int> address);
    void reportStep(int step);

    PortLedTiming ledTiming_; // under the job lock
    std::atomic<int> lampJobMs_{0}; // the next job lights the lamp only
    ToolSettings* settings = nullptr;
    DownloadInputs inputs;
    QString ramrunDir_;
    // The objects of the run in progress; made and dropped by run(), on the
    // worker thread. The programmer is reached by onStop() under the job lock.
    std::unique_ptr<RunObjects> run_;
    IdentityCheck identityCheck_;

    std::atomic<bool> stopDuringRun_{false};
    QElapsedTimer progressSent_; // worker thread only; invalid until the step's first report
    mutable QMutex factsLock_;
    DownloadRunFacts facts_;   // of the run in progress, worker thread only
    DownloadRunFacts lastRun_; // under factsLock_
};

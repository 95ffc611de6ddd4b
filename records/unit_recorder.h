#pragma once
// Turns one port's production runs into unit records, from the port's
// DownloadWorker itself: its step reports time the steps, and its finish
// with the facts of the run (code, failure text, chip id, the factory block
// before and after) makes the record, handed to the writer thread. It
// listens on the worker's thread, so its steps are timed where they ran.
// A run that the serial-number check refused leaves no record.
//
// Make it before the front end connects its own slots to the worker, so
// that its record id is known when the front end hears of the finish.

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

#include "records/unit_records.h"

class DownloadWorker;

class UnitRecorder : public QObject {
    Q_OBJECT

public:
    UnitRecorder(DownloadWorker* worker, UnitRecords* records, QObject* parent = nullptr);

    // Before every start, while the worker is idle: the port and the serial
    // numbers the run writes. Typed numbers are checked against the records
    // once the module's factory block is read.
    void prepare(const QString& port, const QString& mbsn, const QString& psn, bool typed);
    // The record of the last finished run; empty when it left none.
    QString lastRecordId() const;

private:
    void onStep(int step);
    void onFinished(int code);
    void closeStep();

    DownloadWorker* worker_;
    UnitRecords* records_;
    // Worker thread while a run lasts.
    UnitRecord record_;
    QElapsedTimer stepClock_;
    mutable QMutex idLock_;
    QString lastRecordId_;
};

#pragma once
// The unit records of one front end (the GUI or vossel-flash): the writer
// thread with the station's journal "db/units.sqlite" in the work directory
// and, when configured, the line's database; the station's name; what the
// current batch writes; and the serial-number rules that need the records:
// generated numbers are reserved before use, typed ones may not belong to
// another passed unit.

#include <QMutex>
#include <QString>

#include "records/input_digests.h"
#include "records/unit_writer.h"

struct FactoryIdentity;
struct UnitFilter;
class InputSet;
class ToolSettings;

// What every record of a batch shares.
struct RecordContext {
    QString station;
    QString mode; // "download" or "upgrade"
    QString toolVersion;
    QString operatorName;
    InputDigests digests;
};

class UnitRecords {
public:
    // "db/units.sqlite", relative to the work directory.
    static QString JournalPath();
    // The settings' station name, else the host's name.
    static QString StationName(const QString& configured);

    // Opens the journal and notes the line (empty URL: none), then forwards
    // what the journal still holds for the line. False with a clear `error`
    // when the journal cannot be used or the URL is malformed.
    bool open(const QString& station, const QString& lineUrl, QString* error);
    QString station() const { return station_; }
    UnitWriter& writer() { return writer_; }

    // Before a batch starts: its mode and the digests of its inputs.
    void beginBatch(const ToolSettings& settings, const InputSet& inputs);
    RecordContext context() const;

    // Reserves the generated numbers a run will write (empty ones are not
    // drawn), replacing a taken one by the next free one. Empty when they are
    // reserved, else the reason the run may not start.
    QString reserveGenerated(QString& mbsn, QString& psn);
    // A typed number that another passed unit owns is refused, unless the
    // module carries it already (the same unit again). Empty when the run may
    // write them, else the refusal. From any thread but the writer's.
    QString checkTyped(const QString& mbsn, const QString& psn, const FactoryIdentity& onModule);

    // Records of the line when one is configured and answers, else of the
    // journal; `note` says when the line could not be read.
    QList<UnitRecord> select(const UnitFilter& filter, QString* note);

private:
    UnitWriter writer_;
    QString station_;
    mutable QMutex contextLock_;
    RecordContext context_;
};

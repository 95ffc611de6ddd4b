#pragma once
// The record of one production run of one port: who ran it where, what it
// wrote, how it ended and how long every step took. Built from the download
// worker's own reports; stored in the station's journal and, on a line, in
// the line's database.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct UnitStep {
    int step = 0;  // the worker's step number
    QString name;  // its name, as the port table shows it
    qint64 ms = 0; // how long it ran
};

struct UnitRecord {
    QString id; // a UUID, the same in the journal and the line database
    QString station;
    QString port;
    QString mode;        // "download" or "upgrade"
    QString toolVersion;
    QString operatorName;
    QDateTime startedAt; // UTC
    QDateTime finishedAt;
    QString result;      // "passed", "failed" or "canceled"
    int code = 0;
    QString message;
    int step = 0;        // the last step reached
    QString chipId;      // "0x%08X"; empty when the id was not read
    // As the module carries them when the run ended.
    QString mbsn;
    QString psn;
    QString imei[4];
    QString btAddress;
    QString stationFlags;
    // As the run found them in the factory block.
    QString mbsnBefore;
    QString psnBefore;
    QString imeiBefore[4];
    QString btAddressBefore;
    QString stationFlagsBefore;
    QString firmwareSha256; // the firmware file named (a package, or a LOD)
    QString lodSha256;      // the LOD deciphered from a package; empty for a LOD
    QString cfpSha256;
    QString gpsSha256;
    int blocksUnchanged = 0; // 64 KiB blocks the flash held already and that were not written
    QList<UnitStep> steps; // in the order they ran

    bool passed() const { return result == QLatin1String("passed"); }
    qint64 runMs() const { return startedAt.msecsTo(finishedAt); }
};

// The columns of table "units", in their order, and a record's values for
// them (times as QDateTime in UTC).
const QStringList& UnitColumns();
QVariantList UnitValues(const UnitRecord& record);
// The reverse; `values` by column name. Times may come as QDateTime or as
// ISO 8601 text.
UnitRecord UnitFromValues(const QVariantMap& values);

// ISO 8601 in UTC with milliseconds ("2026-12-13T18:50:00.123Z"), as the
// journal stores times.
QString IsoUtc(const QDateTime& time);
QDateTime FromIsoUtc(const QVariant& value);

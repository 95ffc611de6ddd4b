/*
 * Maps each column of the units table to a field of UnitRecord through one static table of getter
 * and setter pairs. Column names, a record's value list and the reverse mapping all read the same
 * order from that table. Values leave as QVariant (times as QDateTime in UTC) and come back
 * through the setters, where text goes through toString, integers through toInt and times through
 * FromIsoUtc.
 */
#include "records/unit_record.h"

namespace {

// Column name and the record's field, both ways.
struct Column {
    const char* name;
    // The macros below write captureless lambdas, which convert to these plain function pointers.
    QVariant (*get)(const UnitRecord&);
    void (*set)(UnitRecord&, const QVariant&);
};

// The three macros differ only in how a stored value is converted back: toString for text,
// FromIsoUtc for times and toInt for integers, which gives 0 for a missing or non-numeric value.
#define TEXT_COLUMN(column, field)                                                        \
    Column{column, [](const UnitRecord& r) { return QVariant(r.field); },                 \
           [](UnitRecord& r, const QVariant& v) { r.field = v.toString(); }}
#define TIME_COLUMN(column, field)                                                        \
    Column{column, [](const UnitRecord& r) { return QVariant(r.field); },                 \
           [](UnitRecord& r, const QVariant& v) { r.field = FromIsoUtc(v); }}
#define INT_COLUMN(column, field)                                                         \
    Column{column, [](const UnitRecord& r) { return QVariant(r.field); },                 \
           [](UnitRecord& r, const QVariant& v) { r.field = v.toInt(); }}

const QList<Column>& Columns()
{
    // Built once, on first use. This order is the column order of UnitColumns, UnitValues, the CSV
    // and the JSON. The steps list has no entry here, so UnitValues and UnitFromValues leave it
    // out.
    static const QList<Column> columns = {
        TEXT_COLUMN("id", id),
        TEXT_COLUMN("station", station),
        TEXT_COLUMN("port", port),
        TEXT_COLUMN("mode", mode),
        TEXT_COLUMN("tool_version", toolVersion),
        TEXT_COLUMN("operator", operatorName),
        TIME_COLUMN("started_at", startedAt),
        TIME_COLUMN("finished_at", finishedAt),
        TEXT_COLUMN("result", result),
        INT_COLUMN("code", code),
        TEXT_COLUMN("message", message),
        INT_COLUMN("step", step),
        TEXT_COLUMN("chip_id", chipId),
        TEXT_COLUMN("mbsn", mbsn),
        TEXT_COLUMN("psn", psn),
        TEXT_COLUMN("imei0", imei[0]),
        TEXT_COLUMN("imei1", imei[1]),
        TEXT_COLUMN("imei2", imei[2]),
        TEXT_COLUMN("imei3", imei[3]),
        TEXT_COLUMN("bt_address", btAddress),
        TEXT_COLUMN("station_flags", stationFlags),
        TEXT_COLUMN("mbsn_before", mbsnBefore),
        TEXT_COLUMN("psn_before", psnBefore),
        TEXT_COLUMN("imei0_before", imeiBefore[0]),
        TEXT_COLUMN("imei1_before", imeiBefore[1]),
        TEXT_COLUMN("imei2_before", imeiBefore[2]),
        TEXT_COLUMN("imei3_before", imeiBefore[3]),
        TEXT_COLUMN("bt_address_before", btAddressBefore),
        TEXT_COLUMN("station_flags_before", stationFlagsBefore),
        TEXT_COLUMN("firmware_sha256", firmwareSha256),
        TEXT_COLUMN("lod_sha256", lodSha256),
        TEXT_COLUMN("cfp_sha256", cfpSha256),
        TEXT_COLUMN("gps_sha256", gpsSha256),
        INT_COLUMN("blocks_unchanged", blocksUnchanged),
    };
    return columns;
}

#undef TEXT_COLUMN
#undef TIME_COLUMN
#undef INT_COLUMN

} // namespace

const QStringList& UnitColumns()
{
    // The names are converted once and kept, so the returned reference stays valid for the rest of
    // the program.
    static const QStringList names = [] {
        QStringList list;
        for (const Column& c : Columns())
            list << QString::fromLatin1(c.name);
        return list;
    }();
    return names;
}

QVariantList UnitValues(const UnitRecord& record)
{
    QVariantList values;
    for (const Column& c : Columns())
        values << c.get(record);
    return values;
}

UnitRecord UnitFromValues(const QVariantMap& values)
{
    UnitRecord record;
    // A column missing from the map yields an invalid QVariant, which the setters turn into an
    // empty string, 0 or an invalid time.
    for (const Column& c : Columns())
        c.set(record, values.value(QString::fromLatin1(c.name)));
    return record;
}

QString IsoUtc(const QDateTime& time)
{
    // The time is converted to UTC before it is formatted, so a local 20:50:00.123 at UTC+2 is
    // written with the time part T18:50:00.123Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime FromIsoUtc(const QVariant& value)
{
    // A QDateTime value is used as it is. Other values are parsed as ISO 8601 text with
    // milliseconds, and text that does not parse gives an invalid time.
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

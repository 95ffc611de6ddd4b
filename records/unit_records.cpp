/*
 * Holds one front end's access to the unit records: the writer that owns the journal and the
 * optional line database, the station name, and the batch context that each run's recorder copies.
 * The serial-number work and select run inside writer_.call. They use the line's store when a line
 * is configured, and the journal otherwise. When a line store reports an error, it is passed to
 * writer_.lineFailed before a message goes back. beginBatch has to come before the runs whose
 * records should carry its context.
 */
#include "records/unit_records.h"

#include <QMutexLocker>
#include <QSysInfo>

#include "download/factory_identity.h"
#include "download/tool_settings.h"
#include "download/tool_version.h"
#include "records/serial_draw.h"
#include "records/unit_store.h"

namespace {

QString OperatorName()
{
    // The name comes from USER, then from LOGNAME; it is empty when neither is set.
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME");
    return name;
}

} // namespace

QString UnitRecords::JournalPath()
{
    return QStringLiteral("db/units.sqlite");
}

QString UnitRecords::StationName(const QString& configured)
{
    // An empty setting falls back to the host's name.
    return configured.isEmpty() ? QSysInfo::machineHostName() : configured;
}

bool UnitRecords::open(const QString& station, const QString& lineUrl, QString* error)
{
    station_ = station;
    if (!writer_.open(JournalPath(), lineUrl, error))
        return false;
    writer_.forward(nullptr); // what an earlier run left, when the line answers
    return true;
}

void UnitRecords::beginBatch(const ToolSettings& settings, const InputSet& inputs)
{
    RecordContext c;
    c.station = station_;
    c.mode = settings.mode == ToolSettings::UpgradeMode ? QStringLiteral("upgrade") : QStringLiteral("download");
    c.toolVersion = QString::fromLatin1(ToolVersion);
    c.operatorName = OperatorName();
    c.digests = DigestInputs(settings, inputs);
    // The context is built outside the lock and only assigned under it, so context() on a
    // recorder's thread waits for the assignment and nothing more.
    QMutexLocker lock(&contextLock_);
    context_ = c;
}

RecordContext UnitRecords::context() const
{
    QMutexLocker lock(&contextLock_);
    return context_;
}

QString UnitRecords::reserveGenerated(QString& mbsn, QString& psn)
{
    QString error;
    // Everything is captured by reference, and `error` is returned after call, so the result is
    // whatever the lambda left in it.
    writer_.call([&] {
        // A line that is configured but gives no store does not fall back to the journal: no
        // number is reserved and the run may not start.
        UnitStore* store = writer_.hasLine() ? writer_.line(&error) : &writer_.journal();
        if (!store) {
            error = QStringLiteral("No serial numbers: %1").arg(error);
            return;
        }
        // mbsn is reserved before psn, and an empty one is skipped. If psn then fails, mbsn has
        // already been replaced by its reserved value.
        for (QString* number : {&mbsn, &psn}) {
            if (number->isEmpty())
                continue;
            const QString kind = number == &mbsn ? QStringLiteral("mbsn") : QStringLiteral("psn");
            const QString reserved = ReserveSerial(*store, kind, *number, station_, &error);
            if (reserved.isEmpty()) {
                // Only a line store's own error goes to lineFailed; a failure in the journal just
                // ends with the message.
                if (store != &writer_.journal() && !store->lastError().isEmpty())
                    writer_.lineFailed(store->lastError(), &error);
                error = QStringLiteral("No serial numbers: %1").arg(error);
                return;
            }
            *number = reserved;
        }
    });
    return error;
}

QString UnitRecords::checkTyped(const QString& mbsn, const QString& psn, const FactoryIdentity& onModule)
{
    // With no typed numbers there is nothing to check, and the writer thread is not involved.
    if (mbsn.isEmpty() && psn.isEmpty())
        return {};
    QString refusal;
    writer_.call([&] {
        QString error;
        // Unlike select, the check refuses the run when the line cannot be reached instead of
        // reading the journal.
        UnitStore* store = writer_.hasLine() ? writer_.line(&error) : &writer_.journal();
        if (!store) {
            refusal = QStringLiteral("Serial numbers cannot be checked: %1").arg(error);
            return;
        }
        const struct {
            const char* kind;
            QString value;
            QString carried;
        } numbers[] = {{"mbsn", mbsn, onModule.mbsn}, {"psn", psn, onModule.psn}};
        for (const auto& n : numbers) {
            // A number the module already carries means the same unit again, so it is not looked
            // up; an empty number is not checked either.
            if (n.value.isEmpty() || n.value == n.carried)
                continue;
            bool ok = false;
            // ok false means the lookup itself failed. An empty owner with ok true means no other
            // unit holds the number.
            const QString owner = store->owner(QString::fromLatin1(n.kind), n.value, &ok);
            if (!ok) {
                error = store->lastError();
                if (store != &writer_.journal())
                    writer_.lineFailed(error, &error);
                refusal = QStringLiteral("Serial numbers cannot be checked: %1").arg(error);
                return;
            }
            if (!owner.isEmpty()) {
                // For example, mbsn A1 held by record R gives "MBSN A1 belongs to another unit
                // (record R)".
                refusal = QStringLiteral("%1 %2 belongs to another unit (record %3)")
                              .arg(QString::fromLatin1(n.kind).toUpper(), n.value, owner);
                return;
            }
        }
    });
    return refusal;
}

QList<UnitRecord> UnitRecords::select(const UnitFilter& filter, QString* note)
{
    QList<UnitRecord> records;
    writer_.call([&] {
        QString error;
        UnitStore* store = writer_.hasLine() ? writer_.line(&error) : &writer_.journal();
        // Reading falls back to the journal when the line cannot be reached, and `note` says which
        // records are shown.
        if (!store) {
            *note = QStringLiteral("%1; the station's own records are shown").arg(error);
            store = &writer_.journal();
        }
        bool ok = false;
        records = store->select(filter, &ok);
        if (!ok)
            *note = QStringLiteral("the records cannot be read: %1").arg(store->lastError());
    });
    return records;
}

#include "records/serial_draw.h"

#include <QSqlQuery>

#include "records/unit_store.h"

namespace {

// Taken numbers read in one query while looking for a gap.
constexpr int GapWindow = 256;
// Reservations lost to other stations before giving up.
constexpr int MaxRaces = 1000;

} // namespace

QString NextSerial(const QString& value)
{
    QString next = value;
    for (qsizetype i = next.size() - 1; i >= 0; --i) {
        const QChar c = next[i];
        if (!c.isDigit())
            break;
        if (c != QLatin1Char('9')) {
            next[i] = QChar(c.unicode() + 1);
            return next;
        }
        next[i] = QLatin1Char('0');
    }
    return next;
}

QString ReserveSerial(UnitStore& store, const QString& kind, const QString& candidate, const QString& station,
                      QString* error)
{
    QString wanted = candidate;
    for (int race = 0; race < MaxRaces; ++race) {
        bool ok = false;
        wanted = store.firstFreeFrom(kind, wanted, GapWindow, &ok);
        if (!ok || wanted.isEmpty()) {
            if (error)
                *error = ok ? QStringLiteral("no free %1 after %2").arg(kind.toUpper(), candidate)
                            : QStringLiteral("the serial numbers cannot be reserved: %1").arg(store.lastError());
            return {};
        }
        switch (store.reserve(kind, wanted, station)) {
        case Reservation::Reserved: return wanted;
        case Reservation::Taken: wanted = NextSerial(wanted); break; // another station was quicker
        case Reservation::Failed:
            if (error)
                *error = QStringLiteral("the serial numbers cannot be reserved: %1").arg(store.lastError());
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("no free %1 after %2").arg(kind.toUpper(), candidate);
    return {};
}

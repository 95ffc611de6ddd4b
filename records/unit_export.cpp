/*
 * Turns unit records into export files. Each record's values come from UnitValues in UnitColumns
 * order, and Cell turns every value into text, with times written through IsoUtc. CSV starts with
 * one header line of the column names. JSON keeps integer columns as numbers and writes every
 * other value as a string.
 */
#include "records/unit_export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString Cell(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return IsoUtc(value.toDateTime());
    return value.toString();
}

QString CsvField(const QString& text)
{
    // Only a field holding a comma, a quote or a newline is quoted, and each quote inside it is
    // doubled, so a"b is written as "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

QByteArray RecordCsv(const QList<UnitRecord>& records)
{
    QString text = UnitColumns().join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const UnitRecord& r : records) {
        QStringList fields;
        for (const QVariant& v : UnitValues(r))
            fields << CsvField(Cell(v));
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QByteArray RecordJson(const QList<UnitRecord>& records)
{
    QJsonArray array;
    for (const UnitRecord& r : records) {
        QJsonObject object;
        const QVariantList values = UnitValues(r);
        // Keys are taken from UnitColumns by position, so the names line up only while UnitValues
        // returns its values in the same order and count.
        for (int i = 0; i < values.size(); ++i)
            object.insert(UnitColumns()[i], values[i].metaType().id() == QMetaType::Int ? QJsonValue(values[i].toInt())
                                                                                         : QJsonValue(Cell(values[i])));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}


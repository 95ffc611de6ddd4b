/*
 * Stores the header's key/value pairs in insertion order, duplicate keys included, and renders
 * each pair as one "#$KEY=VALUE" text line for the writer, with neither part escaped.
 */
#include "image/lod_header.h"

LodHeader::LodHeader() = default;

void LodHeader::insertField(const QString& key, const QString& value)
{
    fields_.append(Field(key, value));
}

const LodHeader::FieldList& LodHeader::getFields() const
{
    return fields_;
}

QStringList LodHeader::dump() const
{
    QStringList lines;
    lines.reserve(fields_.size());
    for (const Field& field : fields_)
        lines.append(QStringLiteral("#$%1=%2").arg(field.first, field.second));
    return lines;
}

bool LodHeader::validate() const
{
    return true;
}

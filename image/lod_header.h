#pragma once
// The key/value header lines of a LOD image ("#$KEY=VALUE"), in file order.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "vossel_export.h"

class VOSSEL_EXPORT LodHeader {
public:
    using Field = QPair<QString, QString>;
    using FieldList = QList<Field>;

    LodHeader();

    // Appends the pair; keys are not unique and nothing is replaced.
    void insertField(const QString& key, const QString& value);
    const FieldList& getFields() const;

    // One "#$KEY=VALUE" line per field, without line terminators.
    QStringList dump() const;
    bool validate() const;

private:
    FieldList fields_;
};

#pragma once
// The factory data block as it stands in a saved flash image, read without a
// target: whether it is valid, its serial numbers and its station flags. For
// checking what a production run left in a module.

#include <QByteArray>
#include <QString>

class FactoryBlockView {
public:
    // `flash` is the whole flash image; `base` the flash offset of the block.
    FactoryBlockView(const QByteArray& flash, unsigned int base);

    bool isValid() const;
    // Empty when the field was never written (erased or zeroed).
    QString mbsn() const;
    QString psn() const;
    // Whether the station named `name` in the block's own station table is
    // marked tested and passed; false for a name the table does not hold.
    bool stationPassed(const QString& name) const;

private:
    QString text(unsigned int offset, unsigned int size) const;
    unsigned int word16(unsigned int offset) const;

    QByteArray block_;
};

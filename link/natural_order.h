#pragma once
// Orders names as people read them: runs of digits compare by value, so COM2
// comes before COM10 and ttyUSB9 before ttyUSB10.

#include <QString>

bool NaturalLess(const QString& a, const QString& b);

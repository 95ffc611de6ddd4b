#include "link/natural_order.h"

namespace {

// The digit run starting at `i`, without leading zeros.
QStringView digitRun(const QString& s, qsizetype& i)
{
    while (i < s.size() && s[i] == QLatin1Char('0') && i + 1 < s.size() && s[i + 1].isDigit())
        ++i;
    const qsizetype start = i;
    while (i < s.size() && s[i].isDigit())
        ++i;
    return QStringView(s).mid(start, i - start);
}

} // namespace

bool NaturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const QStringView x = digitRun(a, i);
            const QStringView y = digitRun(b, j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // Equal under the rule (COM7 and COM07): fall back to plain order, so that
    // the order stays total and stable.
    return a < b;
}

/*
 * Builds one style sheet for every widget: 11 pt text in "MS Shell Dlg 2" when installed, else the
 * system's general font, with centred progress-bar text and 9 pt tooltips.
 */
#include "download/window_style.h"

#include <QFontDatabase>

QString WindowStyleSheet()
{
    const QString preferred = QStringLiteral("MS Shell Dlg 2");
    const QString family = QFontDatabase::hasFamily(preferred)
        ? preferred
        : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return QStringLiteral("* { font: 11pt \"%1\"; }QProgressBar { text-align: center; }QToolTip {font: 9pt;}")
        .arg(family);
}

#pragma once
// The look shared by the tool's windows.

#include <QString>

// The tool's texts are laid out for "MS Shell Dlg 2" at 11 pt; where that
// font does not exist the platform's default sans font takes its place.
QString WindowStyleSheet();

#pragma once
// Where the tool keeps its cfg/, log/, ramrun/ and tr/ folders. All its data
// paths are relative, so the chosen folder becomes the current directory.

#include <QString>

struct WorkDirectoryPlaces {
    QString requested;    // --workdir, empty when not given
    QString applicationDir; // the folder of the executable
    QString userDataDir;  // the per-user data folder of the tool
};

// The requested folder when given; else the application folder when it holds
// a cfg/ folder (a portable install); else the per-user data folder, so that
// an installed program never writes next to its executable.
QString ChooseWorkDirectory(const WorkDirectoryPlaces& places);

// Creates `dir` when missing and makes it the current directory; false with
// `error` set when that fails.
bool EnterWorkDirectory(const QString& dir, QString* error);

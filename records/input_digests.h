#pragma once
// SHA-256 of what a batch writes into its units, for their records.

#include <QString>

class InputSet;
class ToolSettings;

struct InputDigests {
    QString firmware; // the firmware file named: a package or a LOD
    QString lod;      // the LOD deciphered from a package; empty for a LOD
    QString cfp;
    QString gps;
};

// Lower-case hexadecimal; empty when the file cannot be read.
QString FileSha256(const QString& path);
// The files of a loaded batch, as the settings name them.
InputDigests DigestInputs(const ToolSettings& settings, const InputSet& inputs);

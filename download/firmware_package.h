#pragma once
// Enciphered firmware packages (".mvx"): a LOD text under AES-128 in ECB mode
// with the tool's own key, the last block padded with zero bytes. A package
// is deciphered into memory only: the plain firmware never reaches the disk,
// where a crash, a signal or a lost display would leave it behind.

#include <QByteArray>
#include <QString>

class FirmwarePackage {
public:
    FirmwarePackage();
    ~FirmwarePackage();
    FirmwarePackage(const FirmwarePackage&) = delete;
    FirmwarePackage& operator=(const FirmwarePackage&) = delete;

    // True for a path whose last three characters are "mvx".
    static bool IsPackageName(const QString& path);

    // A package larger than this is refused: no firmware comes near it.
    static constexpr qint64 MaxPackageBytes = 256 * 1024 * 1024;

    // Deciphers `packagePath` into memory. False with a reason when the
    // package cannot be read or is too large; a package made for another key
    // deciphers into text that does not load as LOD, which the caller reports.
    bool open(const QString& packagePath, QString* error = nullptr);
    // The deciphered LOD text, cut at its final line feed; empty before a
    // successful open.
    const QByteArray& lodText() const { return lodText_; }

    // The package of a LOD text, as the tool's packer makes it.
    static QByteArray Encipher(const QByteArray& lodText);

private:
    QByteArray lodText_;
};

#pragma once
// Enciphered firmware packages (".mvx"): a LOD text under AES-128 in ECB mode
// with the tool's own key, the last block padded with zero bytes. A package
// is deciphered into a private directory of its own (owner-only, removed
// with the object), never to a shared fixed path, so that no other user can
// plant a file there and two tools running at once do not meet.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class FirmwarePackage {
public:
    FirmwarePackage();
    ~FirmwarePackage();
    FirmwarePackage(const FirmwarePackage&) = delete;
    FirmwarePackage& operator=(const FirmwarePackage&) = delete;

    // True for a path whose last three characters are "mvx".
    static bool IsPackageName(const QString& path);

    // Deciphers `packagePath` into "firmware.lod" of the private directory.
    // False with a reason when the package cannot be read or written out; a
    // package made for another key deciphers into text that does not load
    // as LOD, which the caller reports.
    bool open(const QString& packagePath, QString* error = nullptr);
    // The deciphered LOD file; empty before a successful open.
    QString lodPath() const;

    // The package of a LOD text, as the tool's packer makes it.
    static QByteArray Encipher(const QByteArray& lodText);

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString lodPath_;
};

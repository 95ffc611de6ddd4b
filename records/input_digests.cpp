#include "records/input_digests.h"

#include <QCryptographicHash>
#include <QFile>

#include "download/download_inputs.h"
#include "download/firmware_package.h"
#include "download/tool_settings.h"

QString FileSha256(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

QString Sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

InputDigests DigestInputs(const ToolSettings& s, const InputSet& inputs)
{
    InputDigests d;
    if (inputs.inputs().firmware) {
        d.firmware = FileSha256(s.lodFname);
        if (const FirmwarePackage* package = inputs.package())
            d.lod = Sha256(package->lodText());
    }
    if (inputs.inputs().cfp)
        d.cfp = FileSha256(s.cfpFname);
    if (s.imageDnload)
        d.gps = FileSha256(s.imageFname);
    return d;
}

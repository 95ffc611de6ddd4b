#include "records/input_digests.h"

#include <QCryptographicHash>
#include <QFile>

#include "download/download_inputs.h"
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

InputDigests DigestInputs(const ToolSettings& s, const InputSet& inputs)
{
    InputDigests d;
    if (inputs.inputs().firmware) {
        d.firmware = FileSha256(s.lodFname);
        if (inputs.firmwarePath() != s.lodFname)
            d.lod = FileSha256(inputs.firmwarePath());
    }
    if (inputs.inputs().cfp)
        d.cfp = FileSha256(s.cfpFname);
    if (s.imageDnload)
        d.gps = FileSha256(s.imageFname);
    return d;
}

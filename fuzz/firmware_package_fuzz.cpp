// Firmware packages (.mvx) of arbitrary bytes: deciphering either fails with a
// reason or gives a text no longer than the package, which the LOD reader then
// takes or refuses with a reason. The same bytes taken as a LOD text and packed
// come back unchanged, but for a final line feed: the packer ends the text with
// one, and the reader cuts the padding at it.

#include <QBuffer>
#include <cstdlib>

#include "download/firmware_package.h"
#include "fuzz/quiet_messages.h"
#include "fuzz/scratch_file.h"
#include "image/lod_data.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

QByteArray Deciphered(const std::uint8_t* data, std::size_t size, FirmwarePackage& package)
{
    const ScratchFile file(data, size, ".mvx");
    QString error;
    if (!package.open(file.path(), &error)) {
        Check(!error.isEmpty() && package.lodText().isEmpty());
        return {};
    }
    return package.lodText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FirmwarePackage package;
    const QByteArray plain = Deciphered(data, size, package);
    Check(plain.size() <= qsizetype(size + 15));
    if (!plain.isEmpty()) {
        QBuffer text;
        text.setData(plain);
        Check(text.open(QIODevice::ReadOnly));
        LodData image;
        QString error;
        Check(image.loadWhole(text, &error, false) || !error.isEmpty());
    }

    QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray packed = FirmwarePackage::Encipher(text);
    Check(packed.size() % 16 == 0);
    if (text.endsWith('\n'))
        text.chop(1);
    FirmwarePackage again;
    Check(Deciphered(reinterpret_cast<const std::uint8_t*>(packed.constData()), std::size_t(packed.size()), again) ==
          text);
    return 0;
}

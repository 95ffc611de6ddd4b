/*
 * Deciphers and enciphers firmware packages with AES-128 in ECB mode through OpenSSL's EVP
 * interface, with padding off so each call maps whole 16-byte blocks one to one. open reads the
 * file in 64 KiB chunks, zero-pads a short last chunk, deciphers every chunk into one growing
 * buffer and then cuts the text at its final line feed. Encipher adds that line feed, pads and
 * enciphers in one call.
 */
#include "download/firmware_package.h"

#include <QFile>
#include <openssl/evp.h>

namespace {

constexpr int BlockSize = 16;
// A multiple of BlockSize, so only the file's last chunk can need padding.
constexpr qint64 ChunkSize = 64 * 1024; // whole blocks
const unsigned char PackageKey[BlockSize] = {0x56, 0x6f, 0x73, 0x73, 0x65, 0x6c, 0x2d, 0x46,
                                             0x57, 0x2d, 0x50, 0x61, 0x63, 0x6b, 0x21, 0x37};

struct CipherContext {
    CipherContext(bool encrypt) : ctx(EVP_CIPHER_CTX_new())
    {
        // ok stays false when any setup call fails, and update then refuses all input.
        ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, PackageKey, nullptr, encrypt ? 1 : 0) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }

    // `in` is a whole number of blocks.
    bool update(const QByteArray& in, QByteArray& out)
    {
        out.resize(in.size());
        int written = 0;
        // With padding off, ECB gives exactly as many bytes as it takes; any other count is a
        // failure.
        return ok &&
               EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())) == 1 &&
               written == in.size();
    }

    EVP_CIPHER_CTX* ctx;
    bool ok = false;
};

void PadToBlock(QByteArray& data)
{
    // A 37-byte array leaves rest 5 and gains 11 zero bytes, reaching 48; an exact multiple is
    // left alone.
    const qsizetype rest = data.size() % BlockSize;
    if (rest)
        data.append(BlockSize - rest, '\0');
}

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The padding ends the text at its last line feed: cut it and what follows.
// (The last line feed, not the first, of the final 16 bytes: a short last
// line must not be lost.)
void CutAtFinalLineFeed(QByteArray& text)
{
    const qsizetype tailStart = qMax<qsizetype>(0, text.size() - BlockSize);
    const qsizetype feed = text.lastIndexOf('\n');
    // A 100-byte text whose last line feed is at 90 is cut to 90 bytes; a text whose last feed is
    // at 50, before the tail start 84, stays whole.
    if (feed >= tailStart)
        text.truncate(feed);
}

} // namespace

FirmwarePackage::FirmwarePackage() = default;
FirmwarePackage::~FirmwarePackage() = default;

bool FirmwarePackage::IsPackageName(const QString& path)
{
    return path.right(3) == QLatin1String("mvx");
}

bool FirmwarePackage::open(const QString& packagePath, QString* error)
{
    lodText_.clear();
    QFile in(packagePath);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read %1: %2").arg(packagePath, in.errorString()));
    if (in.size() > MaxPackageBytes)
        return Fail(error, QStringLiteral("%1 is too large for a firmware package (%2 bytes; at most %3)")
                               .arg(packagePath)
                               .arg(in.size())
                               .arg(MaxPackageBytes));
    CipherContext cipher(false);
    QByteArray plain, text;
    text.reserve(in.size() + BlockSize);
    while (!in.atEnd()) {
        QByteArray chunk = in.read(ChunkSize);
        // An empty read ends the loop; the error check after the loop tells a failed read from the
        // end of the file.
        if (chunk.isEmpty())
            break;
        PadToBlock(chunk);
        if (!cipher.update(chunk, plain))
            return Fail(error, QStringLiteral("cannot decipher %1").arg(packagePath));
        text.append(plain);
    }
    if (in.error() != QFileDevice::NoError)
        return Fail(error, QStringLiteral("cannot read %1: %2").arg(packagePath, in.errorString()));
    CutAtFinalLineFeed(text);
    lodText_ = std::move(text);
    return true;
}

QByteArray FirmwarePackage::Encipher(const QByteArray& lodText)
{
    QByteArray plain = lodText;
    // The text must end in a line feed: the reader cuts there.
    if (!plain.endsWith('\n'))
        plain.append('\n');
    PadToBlock(plain);
    QByteArray package;
    CipherContext cipher(true);
    // An empty array stands for a cipher failure.
    if (!cipher.update(plain, package))
        return {};
    return package;
}

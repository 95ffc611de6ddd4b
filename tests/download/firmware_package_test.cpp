/*
 * Tests that FirmwarePackage deciphers a .mvx package into LOD text held only in memory, and that
 * LodData parses that text. SetUp writes the sample files into a fresh temporary directory before
 * each test. The round-trip test enciphers texts with FirmwarePackage::Encipher and expects them
 * back less one trailing line feed. The last test enciphers the sample LOD under another AES key,
 * expecting the package to open but the text to fail loading.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include "download/firmware_package.h"
#include "image/lod_data.h"
#include "tests/support/scoped_state.h"
#include "tools/sample_data.h"

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so later comparisons fail instead of
    // this helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A package as another tool would make it: the same cipher under another key.
QByteArray EncipherWithKey(QByteArray text, const unsigned char (&key)[16])
{
    // Zero-fills to whole 16-byte blocks: 15 bytes gain one zero, while 16 gain none because the
    // outer modulo turns 16 into 0.
    text.append(QByteArray((16 - text.size() % 16) % 16, '\0'));
    QByteArray out(text.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // With padding off and aligned input, EncryptUpdate writes every output byte, so no final call
    // is made.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(text.constData()), int(text.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

class FirmwarePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(samples::WriteSamples(dir.path(), samples::SampleOptions{}, &error)) << qPrintable(error);
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
};

} // namespace

// The plain firmware stays in memory: nothing of it is written anywhere,
// so nothing is left behind by a crash or a signal.
TEST_F(FirmwarePackageTest, TheSamplePackageDeciphersInMemoryToTheSampleFirmware)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    FirmwarePackage package;
    QString error;
    bool opened = false;
    {
        // TMPDIR points at the empty directory only while open runs, so any temporary file it made
        // would fail the emptiness check below.
        const vtest::ScopedEnv tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        opened = package.open(path("firmware.mvx"), &error);
    }
    ASSERT_TRUE(opened) << qPrintable(error);
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "the deciphered text reached the disk";

    // The last line feed goes with the padding.
    EXPECT_EQ(package.lodText() + '\n', ReadFile(path("firmware.lod")));
    QBuffer text;
    text.setData(package.lodText());
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    LodData lod;
    QString why;
    ASSERT_TRUE(lod.loadWhole(text, &why, false)) << qPrintable(why);
    EXPECT_NE(lod.getHeader(), nullptr);
    EXPECT_GT(lod.dataSize(), 0u);
}

TEST_F(FirmwarePackageTest, EveryTextLengthAndAShortLastLineSurviveTheRoundTrip)
{
    // The 16-byte texts fill one block exactly, with and without a final line feed; the others end
    // mid-block and exercise the zero padding.
    for (const QByteArray& text : {QByteArray("#$a=1\n@88000000\n0000ffff\n"), QByteArray(15, 'x') + '\n',
                                   QByteArray(16, 'y'), QByteArray("a\nb\nc\n")}) {
        ASSERT_TRUE(WriteFile(path("t.mvx"), FirmwarePackage::Encipher(text)));
        FirmwarePackage package;
        ASSERT_TRUE(package.open(path("t.mvx")));
        QByteArray expected = text;
        if (expected.endsWith('\n'))
            expected.chop(1);
        EXPECT_EQ(package.lodText(), expected);
    }
}

TEST_F(FirmwarePackageTest, APackageForAnotherKeyGivesTextThatDoesNotLoadAndAMissingOneFails)
{
    const unsigned char otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(WriteFile(path("other.mvx"), EncipherWithKey(ReadFile(path("firmware.lod")), otherKey)));
    FirmwarePackage package;
    // A wrong key is not detected by open; only loading the deciphered text fails.
    ASSERT_TRUE(package.open(path("other.mvx")));
    QBuffer text;
    text.setData(package.lodText());
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    LodData lod;
    QString why;
    EXPECT_FALSE(lod.loadWhole(text, &why, false));
    EXPECT_FALSE(why.isEmpty());

    QString error;
    // The failed open on the same object also leaves lodText empty.
    EXPECT_FALSE(package.open(path("missing.mvx"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.mvx")));
    EXPECT_TRUE(package.lodText().isEmpty());
}

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include "download/firmware_package.h"
#include "image/lod_data.h"
#include "tools/sample_data.h"

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A package as another tool would make it: the same cipher under another key.
QByteArray EncipherWithKey(QByteArray text, const unsigned char (&key)[16])
{
    text.append(QByteArray((16 - text.size() % 16) % 16, '\0'));
    QByteArray out(text.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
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

TEST_F(FirmwarePackageTest, TheSamplePackageDeciphersToTheSampleFirmwareInAPrivateDirectoryThatGoesAway)
{
    QString lodPath;
    {
        FirmwarePackage package;
        QString error;
        ASSERT_TRUE(package.open(path("firmware.mvx"), &error)) << qPrintable(error);
        lodPath = package.lodPath();
        const QFileInfo dirInfo(QFileInfo(lodPath).absolutePath());
        EXPECT_EQ(dirInfo.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
        const QByteArray original = ReadFile(path("firmware.lod"));
        // The last line feed goes with the padding.
        EXPECT_EQ(ReadFile(lodPath) + '\n', original);
        LodData lod;
        ASSERT_TRUE(lod.load(lodPath));
        EXPECT_NE(lod.getHeader(), nullptr);
        EXPECT_GT(lod.dataSize(), 0u);

        FirmwarePackage second; // a second tool at once gets a place of its own
        ASSERT_TRUE(second.open(path("firmware.mvx")));
        EXPECT_NE(second.lodPath(), lodPath);
    }
    EXPECT_FALSE(QFileInfo::exists(lodPath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(lodPath).absolutePath()));
}

TEST_F(FirmwarePackageTest, EveryTextLengthAndAShortLastLineSurviveTheRoundTrip)
{
    for (const QByteArray& text : {QByteArray("#$a=1\n@88000000\n0000ffff\n"), QByteArray(15, 'x') + '\n',
                                   QByteArray(16, 'y'), QByteArray("a\nb\nc\n")}) {
        ASSERT_TRUE(WriteFile(path("t.mvx"), FirmwarePackage::Encipher(text)));
        FirmwarePackage package;
        ASSERT_TRUE(package.open(path("t.mvx")));
        QByteArray expected = text;
        if (expected.endsWith('\n'))
            expected.chop(1);
        EXPECT_EQ(ReadFile(package.lodPath()), expected);
    }
}

TEST_F(FirmwarePackageTest, APackageForAnotherKeyGivesTextThatDoesNotLoadAndAMissingOneFails)
{
    const unsigned char otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(WriteFile(path("other.mvx"), EncipherWithKey(ReadFile(path("firmware.lod")), otherKey)));
    FirmwarePackage package;
    ASSERT_TRUE(package.open(path("other.mvx")));
    LodData lod;
    EXPECT_FALSE(lod.load(package.lodPath()));

    QString error;
    EXPECT_FALSE(package.open(path("missing.mvx"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.mvx")));
    EXPECT_TRUE(package.lodPath().isEmpty());
}

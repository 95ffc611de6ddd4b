/*
 * Checks the three settings singletons, which read INI files under cfg/ in a working directory:
 * port settings with defaults and an optional dump of every USB value, the version 2 station file
 * with its station slots, and product overrides kept as raw text. PortSetting keeps what it read
 * first, so every case prepares its own directory and hands its checks to ExpectInChild with that
 * directory and its dump value. WorkDir writes the case file, and ReadGroup reads back what a dump
 * wrote.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <map>

#include "child_process.h"
#include "factory/port_setting.h"
#include "factory/product_override.h"
#include "factory/station_setting.h"
#include "qt_printers.h"

namespace {

// A working directory for one case, with an optional cfg/<name> file.
class WorkDir {
public:
    // file_ is set even when content is null, so a case can check that no file appears there.
    WorkDir(const char* fileName, const char* content)
        : file_(dir_.filePath(QStringLiteral("cfg/") + QLatin1String(fileName)))
    {
        // Null content means neither a cfg directory nor a file.
        if (!content)
            return;
        QDir(dir_.path()).mkpath(QStringLiteral("cfg"));
        write(content);
    }
    void write(const char* content) const
    {
        QFile file(file_);
        // Truncating means a shorter second text leaves nothing of the first.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray read() const
    {
        QFile file(file_);
        // Gives an empty array when the file cannot be opened, so a missing file and an empty one
        // read alike.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString path() const { return dir_.path(); }
    const QString& file() const { return file_; }

private:
    QTemporaryDir dir_;
    QString file_;
};

using KeyTexts = std::map<QString, QString>;

// Maps each key directly in the group to its text, leaving out subgroups, so comparing with a
// KeyTexts catches missing and extra keys alike.
KeyTexts ReadGroup(const QString& file, const QString& group)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(group);
    KeyTexts texts;
    for (const QString& key : settings.childKeys())
        texts[key] = settings.value(key).toString();
    return texts;
}

// The six keys with their default values; a dump with no file must write exactly this group.
const KeyTexts kDefaultPortFile = {
    {"usb0DeviceIDs", "0x1E040900"},
    {"usb1DeviceIDs", "0x1E040904"},
    {"reopenDisappearTimeout", "4000"},
    {"reopenReappearTimeout", "20000"},
    {"reopenPollInterval", "100"},
    {"supportBackgroundPolling", "1"},
};

struct PortCase {
    const char* name;
    const char* ini;  // null: no file
    const char* dump; // DUMP_INTERNAL_SETTING; null: unset
    QList<unsigned int> usb0;
    QList<unsigned int> usb1;
    unsigned int disappear;
    unsigned int reappear;
    unsigned int poll;
    bool backgroundPolling;
    KeyTexts dumped; // group USB of the file written on request; empty: the file stays as it was
};

TEST(PortSettingTest, LoadsDefaultsOrTheFileAndDumpsOnRequest)
{
    // A non-empty DUMP_INTERNAL_SETTING asks for a dump; an empty one does not. Keys absent from
    // the file keep their defaults; present but unconvertible ones give 0 or false, as "0x64" and
    // "true" show; an empty id list gives {0}; "reopenSettleTime=9" is ignored. A dump writes the
    // values in use, ids in upper-case hex.
    const PortCase cases[] = {
        {"no file", nullptr, nullptr, {0x1E040900}, {0x1E040904}, 4000, 20000, 100, true, {}},
        {"no file, empty dump variable", nullptr, "", {0x1E040900}, {0x1E040904}, 4000, 20000, 100, true, {}},
        {"no file, dump", nullptr, "1", {0x1E040900}, {0x1E040904}, 4000, 20000, 100, true, kDefaultPortFile},
        {"partial file", "[USB]\nreopenPollInterval=250\n", nullptr,
         {0x1E040900}, {0x1E040904}, 4000, 20000, 250, true, {}},
        {"every key, some unconvertible",
         "[USB]\nusb0DeviceIDs=0x1E040900, 0x1e040a00\nusb1DeviceIDs=\nreopenDisappearTimeout=100\n"
         "reopenReappearTimeout=7\nreopenPollInterval=0x64\nsupportBackgroundPolling=true\nreopenSettleTime=9\n",
         nullptr, {0x1E040900, 0x1E040A00}, {0}, 100, 7, 0, false, {}},
        {"file and dump", "[USB]\nusb0DeviceIDs=0x1E040900, 0x1e040a00\nsupportBackgroundPolling=0\n", "yes",
         {0x1E040900, 0x1E040A00}, {0x1E040904}, 4000, 20000, 100, false,
         {{"usb0DeviceIDs", "0x1E040900, 0x1E040A00"}, {"usb1DeviceIDs", "0x1E040904"},
          {"reopenDisappearTimeout", "4000"}, {"reopenReappearTimeout", "20000"}, {"reopenPollInterval", "100"},
          {"supportBackgroundPolling", "0"}}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkDir dir("portsetting.ini", c.ini);
        ExpectInChild(dir.path(), c.dump, [&c] {
            const PortSetting* s = PortSetting::Instance();
            EXPECT_EQ(s->usb0DeviceIDs, c.usb0);
            EXPECT_EQ(s->usb1DeviceIDs, c.usb1);
            EXPECT_EQ(s->reopenDisappearTimeout, c.disappear);
            EXPECT_EQ(s->reopenReappearTimeout, c.reappear);
            EXPECT_EQ(s->reopenPollInterval, c.poll);
            EXPECT_EQ(s->supportBackgroundPolling, c.backgroundPolling);
            // No key reaches these two.
            EXPECT_EQ(s->reopenSettleTime, 500u);
            EXPECT_FALSE(s->traceUsbScan);
        });
        // Without a dump the case file must stay byte for byte as written, or stay absent if there
        // was none; with one, only group USB is compared.
        if (c.dumped.empty()) {
            EXPECT_EQ(QFile::exists(dir.file()), c.ini != nullptr);
            EXPECT_EQ(dir.read(), QByteArray(c.ini));
        } else {
            EXPECT_EQ(ReadGroup(dir.file(), QStringLiteral("USB")), c.dumped);
        }
    }
}

TEST(PortSettingTest, ReadsItsFileOnceAndKeepsOneInstance)
{
    // The file is rewritten after the first Instance call; the second call must return the same
    // object, still holding 250.
    const WorkDir dir("portsetting.ini", "[USB]\nreopenPollInterval=250\n");
    ExpectInChild(dir.path(), nullptr, [&dir] {
        PortSetting* first = PortSetting::Instance();
        dir.write("[USB]\nreopenPollInterval=5\n");
        EXPECT_EQ(PortSetting::Instance(), first);
        EXPECT_EQ(first->reopenPollInterval, 250u);
    });
}

struct StationCase {
    const char* name;
    const char* ini; // null: no file
    bool valid;
    unsigned int magic;
    bool version2;
    QStringList stations;
};

// Twelve characters, the longest name a station slot accepts.
const QString k12 = QStringLiteral("ABCDEFGHIJKL");

TEST(StationSettingTest, LoadsVersion2FilesAndStopsAtAnOverlongName)
{
    const QStringList fifteenEmpty(15, QString(""));
    QStringList zeroAndThree = fifteenEmpty;
    zeroAndThree[0] = QStringLiteral("CAL");
    zeroAndThree[3] = QStringLiteral("FT");
    QStringList twelve = fifteenEmpty;
    twelve[14] = k12;
    QStringList withComma = fifteenEmpty;
    withComma[0] = QStringLiteral("RF,CAL");

    // Only a magic number of the form 0xFAC002xx in C hex notation makes the file valid; other
    // versions keep their number but stay invalid with no stations. STATION 0 to STATION 14 fill
    // fifteen slots, "" for gaps, and a comma stays inside a name. A name over twelve characters
    // stops the reading: only the slots before it remain and the file is invalid.
    const StationCase cases[] = {
        {"no file", nullptr, false, 0, false, {}},
        {"stations 0 and 3", "[VERSION]\nMAGIC NUMBER=0xFAC00201\n[STATION]\nSTATION 0=CAL\nSTATION 3=FT\n",
         true, 0xFAC00201, true, zeroAndThree},
        {"low byte is free", "[VERSION]\nMAGIC NUMBER=0xfac002ff\n", true, 0xFAC002FF, true, fifteenEmpty},
        {"version 3", "[VERSION]\nMAGIC NUMBER=0xFAC00301\n[STATION]\nSTATION 0=CAL\n", false, 0xFAC00301, false, {}},
        {"no magic number", "[STATION]\nSTATION 0=CAL\n", false, 0, false, {}},
        {"decimal text is not the magic", "[VERSION]\nMAGIC NUMBER=FAC00201\n", false, 0, false, {}},
        {"name of 12 characters", "[VERSION]\nMAGIC NUMBER=0xFAC00200\n[STATION]\nSTATION 14=ABCDEFGHIJKL\n",
         true, 0xFAC00200, true, twelve},
        {"name of 13 characters",
         "[VERSION]\nMAGIC NUMBER=0xFAC00200\n[STATION]\nSTATION 0=A\nSTATION 2=ABCDEFGHIJKLM\nSTATION 3=B\n",
         false, 0xFAC00200, true, {"A", ""}},
        {"name with a comma", "[VERSION]\nMAGIC NUMBER=0xFAC00200\n[STATION]\nSTATION 0=RF,CAL\n",
         true, 0xFAC00200, true, withComma},
        {"station 15 is not read", "[VERSION]\nMAGIC NUMBER=0xFAC00200\n[STATION]\nSTATION 15=X\n",
         true, 0xFAC00200, true, fifteenEmpty},
    };
    for (const StationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkDir dir("PhaseCheck.ini", c.ini);
        ExpectInChild(dir.path(), nullptr, [&c] {
            StationSetting* s = StationSetting::Instance();
            EXPECT_EQ(s->valid, c.valid);
            EXPECT_EQ(s->magicNumber, c.magic);
            EXPECT_EQ(s->isVersion2(), c.version2);
            EXPECT_EQ(s->getStationList(), c.stations);
        });
    }
}

TEST(StationSettingTest, NamesAndIndicesKeepTheGaps)
{
    const WorkDir dir("PhaseCheck.ini",
                      "[VERSION]\nMAGIC NUMBER=0xFAC00201\n"
                      "[STATION]\nSTATION 0=CAL\nSTATION 3=FT\nSTATION 5=FT\n");
    // getStationList keeps all fifteen slots, getStationNames drops empty ones but keeps
    // duplicates, and getStationIndex matches exactly, giving the first slot for a repeated name
    // and -1 for "".
    ExpectInChild(dir.path(), nullptr, [] {
        StationSetting* s = StationSetting::Instance();
        EXPECT_EQ(s->getStationList().size(), 15);
        EXPECT_EQ(s->getStationNames(), (QStringList{"CAL", "FT", "FT"}));
        const std::pair<QString, int> lookups[] = {
            {"CAL", 0}, {"FT", 3}, {"ft", -1}, {"", -1}, {"NONE", -1},
        };
        for (const auto& [name, index] : lookups)
            EXPECT_EQ(s->getStationIndex(name), index) << qPrintable(name);
    });
}

// The text a run fails with when the station file gives no factory data
// says why and names the file.
TEST(StationSettingTest, AFileWithoutFactoryDataSaysWhyAndWhere)
{
    // Each problem text holds %1 for the case file's absolute path; a valid version 2 file gives
    // no text.
    const struct {
        const char* name;
        const char* ini;
        const char* problem; // after the file's path
    } cases[] = {
        {"no file", nullptr, "the station file %1 is missing"},
        {"version 3", "[VERSION]\nMAGIC NUMBER=0xfac00301\n", "0xFAC00301 in %1 is no version 2 station file (0xFAC002xx)"},
        {"no magic number", "[STATION]\nSTATION 0=CAL\n",
         "%1 holds no MAGIC NUMBER of version 2 (0xFAC002xx) in group VERSION"},
        {"version 2", "[VERSION]\nMAGIC NUMBER=0xFAC00201\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkDir dir("PhaseCheck.ini", c.ini);
        const QString expected =
            *c.problem ? QString::fromLatin1(c.problem).arg(QFileInfo(dir.file()).absoluteFilePath()) : QString();
        ExpectInChild(dir.path(), nullptr,
                      [&expected] { EXPECT_EQ(StationSetting::Instance()->magicProblem(), expected); });
    }
}

// Files written on the stations' other systems spell file, group and key names
// in any letter case.
TEST(SettingsSingletonsTest, FilesGroupsAndKeysAreFoundInAnyLetterCase)
{
    {
        // Lower-case file, group and key names still give a valid file with CAL in slot 1.
        const WorkDir dir("phasecheck.ini", "[version]\nmagic number=0xFAC00201\n[Station]\nstation 1=CAL\n");
        ExpectInChild(dir.path(), nullptr, [] {
            StationSetting* s = StationSetting::Instance();
            EXPECT_TRUE(s->valid);
            EXPECT_EQ(s->magicNumber, 0xFAC00201u);
            EXPECT_EQ(s->getStationIndex(QStringLiteral("CAL")), 1);
        });
    }
    {
        const WorkDir dir("PORTSETTING.INI", "[usb]\nREOPENPOLLINTERVAL=250\n");
        ExpectInChild(dir.path(), nullptr, [] { EXPECT_EQ(PortSetting::Instance()->reopenPollInterval, 250u); });
    }
    {
        const WorkDir dir("productoverride.ini", "[flash]\nflsh_model=GD25Q32\n");
        ExpectInChild(dir.path(), nullptr,
                      [] { EXPECT_EQ(ProductOverride::Instance()->flashModel, QStringLiteral("GD25Q32")); });
    }
}

struct OverrideCase {
    const char* name;
    const char* ini; // null: no file
    QString model, size, calib, calibRf, factory;
};

TEST(ProductOverrideTest, KeepsTextsAsWrittenAndNullWhenAbsent)
{
    // Absent keys stay null while a key present but empty gives an empty, non-null text; a key at
    // top level or in another group is not read. A value with commas is read as a list whose items
    // lose their outer blanks and are joined again by a bare comma, so " 4 MiB, tail " becomes "4
    // MiB,tail".
    const OverrideCase cases[] = {
        {"no file", nullptr, QString(), QString(), QString(), QString(), QString()},
        {"every key",
         "[FLASH]\nFLSH_MODEL=GD25Q32\nFLASH_SIZE=0x400000\nCALIB_BASE=0x3FC000\nCALIB_RF_BASE=0x3FE000\n"
         "FACT_SETTINGS_BASE=0x3FA000\n",
         "GD25Q32", "0x400000", "0x3FC000", "0x3FE000", "0x3FA000"},
        {"some keys, one empty, one a list",
         "FLSH_MODEL=top level is not read\n[FLASH]\nFLASH_SIZE=\nCALIB_BASE= 4 MiB, tail \n[OTHER]\nCALIB_RF_BASE=1\n",
         QString(), QString(""), "4 MiB,tail", QString(), QString()},
    };
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkDir dir("ProductOverride.ini", c.ini);
        ExpectInChild(dir.path(), nullptr, [&c] {
            const ProductOverride* o = ProductOverride::Instance();
            // Pairs each field with its expected text by reference, so one loop checks all five.
            const std::pair<const QString&, const QString&> fields[] = {
                {o->flashModel, c.model}, {o->flashSize, c.size}, {o->calibBase, c.calib},
                {o->calibRfBase, c.calibRf}, {o->factSettingsBase, c.factory},
            };
            for (const auto& [actual, expected] : fields) {
                EXPECT_EQ(actual, expected);
                // EXPECT_EQ finds a null and an empty QString equal, so null-ness is compared on
                // its own.
                EXPECT_EQ(actual.isNull(), expected.isNull()) << qPrintable(expected);
            }
        });
    }
}

} // namespace

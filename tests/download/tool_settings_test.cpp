/*
 * Tests ToolSettings in upgrade and download mode, each case running in its own temporary current
 * directory so the relative cfg/ files it reads and writes belong to that case alone. The cases
 * cover the defaults of each mode, which keys save writes, how load and applyOverrides treat keys
 * of the other mode, unknown keys and bad values, and how out-of-range numbers are clamped with a
 * note. They also cover the serial-number patterns, length rules, generated numbers and hints, and
 * the image power-mode codes. The DUMP_INTERNAL_SETTING environment variable decides whether save
 * writes internal keys, so it is cleared around every case.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <future>
#include <vector>

#include "download/tool_settings.h"

namespace {

// Runs every case in a fresh current directory, as the tool runs next to its cfg/.
class ToolSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp stops the case before it can write into the previous directory.
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        // ToolSettings uses the relative path cfg/, so that directory must exist inside the new
        // current directory.
        QDir().mkpath(QStringLiteral("cfg"));
        // Cleared so that a variable set outside the test cannot make save write internal keys.
        unsetenv("DUMP_INTERNAL_SETTING");
    }
    void TearDown() override
    {
        // Moving back out before the fixture is destroyed matters, because QTemporaryDir removes
        // its directory at that point.
        QDir::setCurrent(previous);
        unsetenv("DUMP_INTERNAL_SETTING");
    }

    // Writes the given bytes exactly, so each test controls the INI syntax itself.
    static void writeIni(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Reads back what save wrote, under the mode's own group, through QSettings directly rather
    // than through ToolSettings.
    static QStringList storedKeys(const ToolSettings& s)
    {
        QSettings file(s.fileName(), QSettings::IniFormat);
        file.beginGroup(s.groupName());
        return file.childKeys();
    }

    QTemporaryDir dir;
    QString previous;
};

// These keys are left out of the saved file unless DUMP_INTERNAL_SETTING is set, but load always
// reads them.
const QStringList InternalKeys = {"comAutoStart", "usbAutoStart", "idlePollingInterval", "workPollingInterval",
                                  "isEnableNewPort", "startDelay", "waitEventTimeout", "requireChecksum"};
const QStringList UpgradeOnlyKeys = {"initFactData", "isEnableInitFact", "isCheckCalib", "isEraseUser"};
const QStringList DownloadOnlyKeys = {"writeMBSN", "writePSN", "maxMBSNlen", "maxPSNLen",
                                      "snAutoGen", "SNDelay", "MBSNMatch", "PSNMatch"};

} // namespace

TEST_F(ToolSettingsTest, DefaultsFollowTheMode)
{
    // Upgrade mode defaults to USB and download mode to serial ports, and each mode gets its own
    // file name.
    const ToolSettings upgrade(ToolSettings::UpgradeMode), download(ToolSettings::DownloadMode);
    EXPECT_EQ(upgrade.fileName(), QStringLiteral("cfg/upgrade.ini"));
    EXPECT_EQ(download.fileName(), QStringLiteral("cfg/download.ini"));
    EXPECT_TRUE(upgrade.useUsb && !upgrade.useCom && !upgrade.initFactData && upgrade.isCheckCalib);
    EXPECT_EQ(upgrade.SNDelay, 0);
    EXPECT_TRUE(upgrade.skipUnchanged); // upgrades mostly find their firmware in place
    EXPECT_FALSE(download.skipUnchanged); // modules arrive blank
    EXPECT_TRUE(download.useCom && !download.useUsb && download.initFactData && !download.isCheckCalib);
    EXPECT_EQ(download.SNDelay, 2000);
    EXPECT_EQ(download.startDelay, 3000);
    EXPECT_EQ(download.waitEventTimeout, 4000);
    EXPECT_EQ(download.maxMBSNlen, 17);
    EXPECT_EQ(download.maxPSNLen, 20);
    EXPECT_EQ(download.language, QStringLiteral("Chinese"));
    // The two port defaults give portKind 3 and 2; UsbDisabledForcesSerialPorts also gets 2 once
    // serial is forced.
    EXPECT_EQ(upgrade.portKind(), 3);
    EXPECT_EQ(download.portKind(), 2);
}

TEST_F(ToolSettingsTest, EachModeStoresOnlyItsOwnKeysAndInternalKeysOnlyWhenAskedTo)
{
    // Each mode saves its defaults; its own keys must appear, while the other mode's keys and the
    // internal keys must not.
    for (int mode : {ToolSettings::UpgradeMode, ToolSettings::DownloadMode}) {
        ToolSettings s(mode);
        s.save();
        const QStringList keys = storedKeys(s);
        const QStringList& own = mode == ToolSettings::UpgradeMode ? UpgradeOnlyKeys : DownloadOnlyKeys;
        const QStringList& other = mode == ToolSettings::UpgradeMode ? DownloadOnlyKeys : UpgradeOnlyKeys;
        for (const QString& key : own)
            EXPECT_TRUE(keys.contains(key)) << qPrintable(key);
        for (const QString& key : other + InternalKeys)
            EXPECT_FALSE(keys.contains(key)) << qPrintable(key);
        // 8955Dnload is in neither list, yet it is stored in both modes.
        EXPECT_TRUE(keys.contains(QStringLiteral("8955Dnload")));
        // The file must hold exactly the non-internal keys, which is keys().size() minus the eight
        // internal ones.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), s.keys().size() - InternalKeys.size());
    }
    // With the variable set to 1, save also writes the internal keys.
    setenv("DUMP_INTERNAL_SETTING", "1", 1);
    ToolSettings s(ToolSettings::DownloadMode);
    s.save();
    for (const QString& key : InternalKeys)
        EXPECT_TRUE(storedKeys(s).contains(key)) << qPrintable(key);
}

TEST_F(ToolSettingsTest, LoadReadsTheModesGroupAndLeavesOtherModesKeysAtTheirDefaults)
{
    // The download group here also holds two upgrade-only keys, and PowerOff sits under [upgrade];
    // none of these may reach the download settings.
    writeIni(QStringLiteral("cfg/download.ini"),
             "[download]\nwriteMBSN=1\nMBSNMatch=AB\ninitFactData=0\nisCheckCalib=1\nstartDelay=10\n"
             "8955Dnload=0\n[upgrade]\nPowerOff=1\n");
    ToolSettings s(ToolSettings::DownloadMode);
    s.load();
    EXPECT_TRUE(s.writeMBSN);
    EXPECT_EQ(s.MBSNMatch, QStringLiteral("AB"));
    // initFactData=0 is ignored because it is an upgrade-only key, so the download default of true
    // stays; isCheckCalib=1 is likewise ignored.
    EXPECT_TRUE(s.initFactData);
    EXPECT_FALSE(s.isCheckCalib);
    EXPECT_EQ(s.startDelay, 10); // internal keys are always read
    // The file key 8955Dnload is loaded into gsmDnload.
    EXPECT_FALSE(s.gsmDnload);
    // PowerOff appears only in the [upgrade] group, which download mode does not read.
    EXPECT_FALSE(s.PowerOff);
}

TEST_F(ToolSettingsTest, SavedSettingsLoadBackUnchanged)
{
    ToolSettings s(ToolSettings::UpgradeMode);
    // A comma in a string and raw bytes such as 0x00 and 0xff check that save writes values which
    // load gives back unchanged.
    s.lodFname = QStringLiteral("fw, with comma.lod");
    s.checkStation = QStringLiteral("FT");
    s.isEraseUser = true;
    s.imagePowerMode = 4;
    s.winGeometry = QByteArray("\x01\x00\xff", 3);
    s.save();
    ToolSettings back(ToolSettings::UpgradeMode);
    back.load();
    EXPECT_EQ(back.lodFname, s.lodFname);
    EXPECT_EQ(back.checkStation, s.checkStation);
    EXPECT_TRUE(back.isEraseUser);
    EXPECT_EQ(back.imagePowerMode, 4);
    EXPECT_EQ(back.winGeometry, s.winGeometry);
}

TEST_F(ToolSettingsTest, UsbDisabledForcesSerialPorts)
{
    // enableUSB=0 overrides useUsb=1 and useCom=0 from the same file.
    writeIni(QStringLiteral("cfg/upgrade.ini"), "[upgrade]\nenableUSB=0\nuseUsb=1\nuseCom=0\n");
    ToolSettings s(ToolSettings::UpgradeMode);
    s.load();
    EXPECT_TRUE(s.useCom);
    EXPECT_FALSE(s.useUsb);
    EXPECT_EQ(s.portKind(), 2);
}

TEST_F(ToolSettingsTest, OverridesUseTheFilesNamesAndSyntaxAndRejectUnknownKeysAndBadValues)
{
    ToolSettings s(ToolSettings::DownloadMode);
    QString error;
    // Overrides use the file's key names, such as 8955Dnload rather than gsmDnload, and the file's
    // value syntax.
    ASSERT_TRUE(s.applyOverrides({{"isPhaseCheck", "1"}, {"currentStation", "FT"}, {"8955Dnload", "0"},
                                  {"startDelay", "0"}, {"maxMBSNlen", "12"}},
                                 &error))
        << qPrintable(error);
    EXPECT_TRUE(s.isPhaseCheck);
    EXPECT_EQ(s.currentStation, QStringLiteral("FT"));
    EXPECT_FALSE(s.gsmDnload);
    EXPECT_EQ(s.startDelay, 0);
    EXPECT_EQ(s.maxMBSNlen, 12);
    EXPECT_FALSE(QFile::exists(s.fileName())); // nothing written back

    // Each set pairs a valid PowerOff=1 with one bad entry: an unknown key, a key of the other
    // mode, a bool written as yes, and a number written as a word.
    const QMap<QString, QString> bad[] = {
        {{"PowerOff", "1"}, {"noSuchKey", "1"}},
        {{"PowerOff", "1"}, {"initFactData", "0"}}, // an upgrade-mode key
        {{"PowerOff", "1"}, {"writeMBSN", "yes"}},
        {{"PowerOff", "1"}, {"startDelay", "soon"}},
    };
    // QMap iterates in key order, and PowerOff sorts before every bad key, so the unchanged
    // PowerOff shows that a set is checked as a whole before any of it is applied.
    for (const auto& overrides : bad) {
        error.clear();
        EXPECT_FALSE(s.applyOverrides(overrides, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(s.PowerOff) << "a rejected set changes nothing";
    }
}

struct RangeCase {
    const char* name;
    const char* key;
    // A pointer to the int member under test, so the same field is read after load and after an
    // override.
    int ToolSettings::*field;
    const char* given;
    int used;
    const char* note;
};

class SettingRangeTest : public ToolSettingsTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(SettingRangeTest, ANumberOutsideItsRangeIsUsedAtTheNearestEndWithOneNote)
{
    const RangeCase& c = GetParam();
    // For the first case this writes "[download]\nidlePollingInterval=0\n".
    writeIni(QStringLiteral("cfg/download.ini"), QByteArray("[download]\n") + c.key + '=' + c.given + '\n');
    ToolSettings loaded(ToolSettings::DownloadMode);
    loaded.load();
    EXPECT_EQ(loaded.*c.field, c.used);
    EXPECT_EQ(loaded.rangeNotes(), QStringList{c.note});

    // The file is removed so that the second instance starts from defaults, and only the override
    // supplies the value.
    QFile::remove(QStringLiteral("cfg/download.ini"));
    ToolSettings overridden(ToolSettings::DownloadMode);
    QString error;
    ASSERT_TRUE(overridden.applyOverrides({{c.key, c.given}}, &error)) << qPrintable(error);
    EXPECT_EQ(overridden.*c.field, c.used);
    EXPECT_EQ(overridden.rangeNotes(), QStringList{c.note});

    // A value in range given afterwards replaces the note rather than adding to it.
    ASSERT_TRUE(loaded.applyOverrides({{c.key, QString::number(c.used)}}, &error)) << qPrintable(error);
    EXPECT_TRUE(loaded.rangeNotes().isEmpty()) << qPrintable(loaded.rangeNotes().join('\n'));
}

// Each given value lies beyond one end of its range, and the nearer end is used: SNDelay 99999999
// is above 0..60000 and becomes 60000, while waitEventTimeout -1 is below 100..600000 and becomes
// 100.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingRangeTest,
    ::testing::Values(
        RangeCase{"AnIdlePollOfNoTimeWouldSpin", "idlePollingInterval", &ToolSettings::idlePollingInterval, "0", 50,
                  "idlePollingInterval=0 is outside 50..60000: 50 is used"},
        RangeCase{"AWorkPollOfNoTimeWouldSpin", "workPollingInterval", &ToolSettings::workPollingInterval, "0", 50,
                  "workPollingInterval=0 is outside 50..60000: 50 is used"},
        RangeCase{"ANegativeEventTimeOutWouldWaitForWeeks", "waitEventTimeout", &ToolSettings::waitEventTimeout, "-1", 100,
                  "waitEventTimeout=-1 is outside 100..600000: 100 is used"},
        RangeCase{"ANegativeStartDelayIsNone", "startDelay", &ToolSettings::startDelay, "-5", 0, "startDelay=-5 is outside 0..600000: 0 is used"},
        RangeCase{"AHugeMbsnLengthWouldAllocateGigabytes", "maxMBSNlen", &ToolSettings::maxMBSNlen, "2000000000", 63,
                  "maxMBSNlen=2000000000 is outside 1..63: 63 is used"},
        RangeCase{"APsnOfNoLengthIsOneCharacter", "maxPSNLen", &ToolSettings::maxPSNLen, "0", 1, "maxPSNLen=0 is outside 1..63: 1 is used"},
        RangeCase{"AnSnDelayOfDaysIsAMinute", "SNDelay", &ToolSettings::SNDelay, "99999999", 60000,
                  "SNDelay=99999999 is outside 0..60000: 60000 is used"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

struct PatternCase {
    const char* name;
    bool autoGen;
    const char* prefix;
    int length;
    const char* accepted;
    const char* refused;
};

class SerialNumberPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SerialNumberPatternTest, MatchesWholeNumbersOnly)
{
    const PatternCase& c = GetParam();
    ToolSettings s(ToolSettings::DownloadMode);
    s.snAutoGen = c.autoGen;
    s.MBSNMatch = s.PSNMatch = QString::fromLatin1(c.prefix);
    s.maxMBSNlen = s.maxPSNLen = c.length;
    // Both patterns are built from the same prefix and length, so each case checks MBSN and PSN
    // alike.
    for (const QRegularExpression& re : {s.mbsnRegExp(), s.psnRegExp()}) {
        EXPECT_TRUE(re.match(QString::fromLatin1(c.accepted)).hasMatch());
        EXPECT_FALSE(re.match(QString::fromLatin1(c.refused)).hasMatch());
    }
}

// The cases expect a whole-string match of exactly the given length. Without a prefix, only
// letters and digits are allowed. A prefix longer than the length is cut, so ABCDEFGH becomes
// ABCDEF at length 6. With autogen the prefix is ignored. The prefix is used as pattern text, so
// A. accepts A-12.
INSTANTIATE_TEST_SUITE_P(
    Rules, SerialNumberPatternTest,
    ::testing::Values(PatternCase{"NoPrefix", false, "", 6, "aB3dE5", "aB3dE56"},
                      PatternCase{"NoPrefixTakesLettersAndDigitsOnly", false, "", 6, "aB3dE5", "aB3-E5"},
                      PatternCase{"ShortPrefix", false, "AB", 6, "AB12cd", "XB12cd"},
                      PatternCase{"ShortPrefixThenTheLength", false, "AB", 6, "AB12cd", "AB12c"},
                      PatternCase{"AutoGenIgnoresPrefix", true, "AB", 6, "XY12cd", "XY12c"},
                      PatternCase{"LongPrefixIsCut", false, "ABCDEFGH", 6, "ABCDEF", "ABCDEFGH"},
                      PatternCase{"PrefixIsPatternText", false, "A.", 4, "A-12", "B-12"}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST_F(ToolSettingsTest, LengthRulesAskForTheExactLength)
{
    ToolSettings s(ToolSettings::DownloadMode);
    // These use the download defaults of 17 for MBSN and 20 for PSN, and one character more or
    // less fails.
    EXPECT_TRUE(s.isMbsnLengthOk(QString(17, QLatin1Char('A'))));
    EXPECT_FALSE(s.isMbsnLengthOk(QString(16, QLatin1Char('A'))));
    EXPECT_TRUE(s.isPsnLengthOk(QString(20, QLatin1Char('A'))));
    EXPECT_FALSE(s.isPsnLengthOk(QString(21, QLatin1Char('A'))));
}

TEST_F(ToolSettingsTest, GeneratedNumbersArePaddedOrCutAndNeverRepeat)
{
    ToolSettings s(ToolSettings::DownloadMode);
    const QString twenty = s.generateSn(20);
    ASSERT_EQ(twenty.size(), 20);
    // A 20-digit number starts with 000, so generated numbers are padded on the left.
    EXPECT_TRUE(twenty.startsWith(QStringLiteral("000")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A\\d{20}\\z")).match(twenty).hasMatch());
    // The first 14 digits of a 17-digit number must read as the current local time in
    // yyyyMMddhhmmss form.
    const QDateTime stamped =
        QDateTime::fromString(s.generateSn(17).left(14), QStringLiteral("yyyyMMddhhmmss"));
    ASSERT_TRUE(stamped.isValid());
    EXPECT_LT(qAbs(stamped.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(s.generateSn(10).size(), 10);

    // Four threads at once: every number distinct.
    std::vector<std::future<QStringList>> runs;
    // Four threads each take 25 numbers from one object, and the test expects all 100 to differ
    // even though they share a few seconds of timestamp.
    for (int t = 0; t < 4; ++t)
        runs.push_back(std::async(std::launch::async, [&s] {
            QStringList out;
            for (int i = 0; i < 25; ++i)
                out << s.generateSn(17);
            return out;
        }));
    QSet<QString> all;
    for (auto& run : runs)
        for (const QString& n : run.get())
            all.insert(n);
    EXPECT_EQ(all.size(), 100);
}

TEST_F(ToolSettingsTest, HintNamesThePrefixesOnlyWhenNumbersAreTyped)
{
    ToolSettings s(ToolSettings::DownloadMode);
    s.MBSNMatch = QStringLiteral("AB");
    s.PSNMatch = QStringLiteral("P9");
    // The hint stays empty until a number is to be typed.
    EXPECT_EQ(s.snHint(), QString());
    s.writeMBSN = true;
    EXPECT_EQ(s.snHint(), QStringLiteral("MBSN must begin with AB; PSN must begin with P9"));
    s.MBSNMatch.clear();
    // With no MBSN prefix, that part is dropped, and the expected text keeps the space that
    // followed the semicolon.
    EXPECT_EQ(s.snHint(), QStringLiteral(" PSN must begin with P9"));
    s.snAutoGen = true;
    // Generated numbers are not typed, so there is no hint and needsSnInput is false.
    EXPECT_EQ(s.snHint(), QString());
    EXPECT_FALSE(s.needsSnInput());
    s.snAutoGen = false;
    EXPECT_TRUE(s.needsSnInput());
    ToolSettings upgrade(ToolSettings::UpgradeMode);
    upgrade.writeMBSN = true;
    upgrade.MBSNMatch = QStringLiteral("AB");
    // Upgrade mode gives no hint even when writeMBSN and a prefix are set.
    EXPECT_EQ(upgrade.snHint(), QString());
}

TEST_F(ToolSettingsTest, PowerModeFourIsSentAsFFFFAndOthersOutsideZeroToFourAreInvalid)
{
    const struct {
        int mode;
        bool valid;
        unsigned int code;
    } cases[] = {{0, true, 0}, {3, true, 3}, {4, true, 0xFFFF}, {5, false, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        unsigned int code = 12345;
        EXPECT_EQ(ToolSettings::ImagePowerModeCode(c.mode, code), c.valid) << c.mode;
        if (c.valid) {
            EXPECT_EQ(code, c.code) << c.mode;
        }
        ToolSettings s(ToolSettings::UpgradeMode);
        s.imagePowerMode = c.mode;
        EXPECT_TRUE(s.isImagePowerModeValid()) << "irrelevant without the GPS image";
        // The mode's range counts only once imageDnload is set.
        s.imageDnload = true;
        EXPECT_EQ(s.isImagePowerModeValid(), c.valid) << c.mode;
    }
}

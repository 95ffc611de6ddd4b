/*
 * Exercises SettingLoader, which reads and writes INI settings through the same value calls: built
 * with true it loads each named key into the given variable, with false it stores the variable's
 * value. beginGroup and endGroup scope key names, and valueN keeps an array as a group named by
 * the key with one key per index. Storing tests close the writer's scope before reading the file
 * back with QSettings. Loads are checked for conversions, defaults kept on missing keys, names in
 * any letter case, and tracing of bad texts and failed writes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <limits>

#include "factory/setting_loader.h"
#include "qt_printers.h"
#include "tests/support/trace_capture.h"

namespace {

class SettingLoaderTest : public ::testing::Test {
protected:
    // A new file each time: QSettings caches a file by path and may not notice a
    // rewrite of the same size within its time stamp's resolution.
    QString writeIni(const QByteArray& text)
    {
        // The counter makes each path unique within the fixture's temporary directory.
        const QString path = dir_.filePath(QStringLiteral("test%1.ini").arg(++files_));
        QFile file(path);
        // EXPECT rather than ASSERT, since ASSERT works only in functions returning void; a failed
        // open is still reported and the path still returned.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }
    // An INI file holding one key "k" in group "G" with the given text.
    QString writeKey(const char* text) { return writeIni(QByteArray("[G]\nk=") + text + "\n"); }

    // Names a file in the temporary directory without creating it.
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    // Gives an empty array when the file cannot be opened, so checks on its content simply fail.
    static QByteArray readRaw(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    int files_ = 0;
};

struct ScalarCase {
    const char* text;
    int asInt;
    unsigned int asUnsigned;
    bool asBool;
    float asFloat;
};

// Unlike id lists, scalars take only plain decimal text, so "0x64" and "true" give 0 and false. A
// text that does not convert sets zero rather than keeping the 77 or true each variable starts
// with; bool is true only for "1"; and out-of-range text gives 0, as "-5" for unsigned,
// "4294967296" for int and unsigned, and "1e40" for float show.
TEST_F(SettingLoaderTest, LoadConvertsScalarsAndUnconvertibleTextGivesZero)
{
    const ScalarCase cases[] = {
        {"100", 100, 100, false, 100.0f},
        {"1", 1, 1, true, 1.0f},
        {"0", 0, 0, false, 0.0f},
        {"2", 2, 2, false, 2.0f},
        {"-5", -5, 0, false, -5.0f},
        {"0x64", 0, 0, false, 0.0f},
        {"true", 0, 0, false, 0.0f},
        {"0.1", 0, 0, false, 0.1f},
        {"1.23457e+06", 0, 0, false, 1234570.0f},
        {"", 0, 0, false, 0.0f},
        {"abc", 0, 0, false, 0.0f},
        {"4294967295", 0, 4294967295u, false, 4294967295.0f},
        {"4294967296", 0, 0, false, 4294967296.0f},
        {"1e40", 0, 0, false, 0.0f},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.text);
        SettingLoader loader(writeKey(c.text), true);
        loader.beginGroup(QStringLiteral("G"));
        int i = 77;
        unsigned int u = 77;
        bool b = true;
        float f = 77;
        loader.value(QStringLiteral("k"), i);
        loader.value(QStringLiteral("k"), u);
        loader.value(QStringLiteral("k"), b);
        loader.value(QStringLiteral("k"), f);
        EXPECT_EQ(i, c.asInt);
        EXPECT_EQ(u, c.asUnsigned);
        EXPECT_EQ(b, c.asBool);
        EXPECT_FLOAT_EQ(f, c.asFloat);
    }
}

struct IdListCase {
    const char* text;
    QList<unsigned int> ids;
};

TEST_F(SettingLoaderTest, LoadSplitsIdListsInCNotation)
{
    // Each comma-separated field is read like a C integer literal: "010" is octal 8 and "0X1f" is
    // 31. A field that is invalid or too big for 32 bits ("08", "0b11", "-1", "0x", "0x100000000")
    // becomes 0 without touching its neighbours, an empty text yields one 0 rather than an empty
    // list, and quotes around the whole list change nothing.
    const IdListCase cases[] = {
        {"0x1E040900, 0x1e040a00", {0x1E040900, 0x1E040A00}},
        {"\"0x1E040900, 0x1e040a00\"", {0x1E040900, 0x1E040A00}},
        {"0x1E040904", {0x1E040904}},
        {"", {0}},
        {"12, 010, 0X1f", {12, 8, 31}},
        {"0x10,,0x20", {0x10, 0, 0x20}},
        {"junk, 7", {0, 7}},
        {"08", {0}},
        {"0b11", {0}},
        {"-1", {0}},
        {"0x", {0}},
        {"0xFFFFFFFF", {0xFFFFFFFF}},
        {"0x100000000", {0}},
    };
    for (const IdListCase& c : cases) {
        SCOPED_TRACE(c.text);
        SettingLoader loader(writeKey(c.text), true);
        loader.beginGroup(QStringLiteral("G"));
        // Three entries to begin with show that a load replaces the list rather than appending to
        // it.
        QList<unsigned int> ids{1, 2, 3};
        loader.value(QStringLiteral("k"), ids);
        EXPECT_EQ(ids, c.ids);
    }
}

struct TextCase {
    const char* text;
    QString asString;
    QStringList asList;
    QByteArray asBytes;
};

TEST_F(SettingLoaderTest, LoadTakesTextsWhateverTheQuoting)
{
    // One text is read four ways: QString and std::string keep it whole, commas included; the list
    // splits at every comma, keeping empty fields and the blank before "y"; QByteArray holds its
    // UTF-8 bytes. Surrounding quotes are dropped in every form.
    const TextCase cases[] = {
        {"abc", QStringLiteral("abc"), {QStringLiteral("abc")}, "abc"},
        {"", QString(""), {QString("")}, ""},
        {"a,,b", QStringLiteral("a,,b"), {"a", "", "b"}, "a,,b"},
        {"\"a,b\"", QStringLiteral("a,b"), {"a", "b"}, "a,b"},
        {"\"x, y\"", QStringLiteral("x, y"), {"x", " y"}, "x, y"},
        {"Gr\xC3\xBC\xC3\x9F" "e", QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"), {QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")},
         "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        SettingLoader loader(writeKey(c.text), true);
        loader.beginGroup(QStringLiteral("G"));
        QString s = QStringLiteral("default");
        std::string std = "default";
        QStringList list{QStringLiteral("default")};
        QByteArray bytes = "default";
        loader.value(QStringLiteral("k"), s);
        loader.value(QStringLiteral("k"), std);
        loader.value(QStringLiteral("k"), list);
        loader.value(QStringLiteral("k"), bytes);
        EXPECT_EQ(s, c.asString);
        EXPECT_EQ(std, c.asString.toStdString());
        EXPECT_EQ(list, c.asList);
        EXPECT_EQ(bytes, c.asBytes);
    }
}

TEST_F(SettingLoaderTest, LoadOfAMissingKeyOrFileKeepsEveryDefault)
{
    // One file has k only in group H and another key in G; the other path does not exist. Either
    // way every overload and valueN must leave its default, and isLoad still reports true.
    const QString files[] = {writeIni("[G]\nother=5\n[H]\nk=5\n"), path("absent.ini")};
    for (const QString& file : files) {
        SCOPED_TRACE(qPrintable(file));
        SettingLoader loader(file, true);
        EXPECT_TRUE(loader.isLoad());
        loader.beginGroup(QStringLiteral("G"));
        QList<unsigned int> ids{9};
        QByteArray bytes = "b";
        QStringList list{QStringLiteral("l")};
        QString s = QStringLiteral("s");
        std::string std = "t";
        float f = 1.5f;
        int i = -3;
        unsigned int u = 3;
        bool b = true;
        int array[2] = {4, 5};
        loader.value(QStringLiteral("k"), ids);
        loader.value(QStringLiteral("k"), bytes);
        loader.value(QStringLiteral("k"), list);
        loader.value(QStringLiteral("k"), s);
        loader.value(QStringLiteral("k"), std);
        loader.value(QStringLiteral("k"), f);
        loader.value(QStringLiteral("k"), i);
        loader.value(QStringLiteral("k"), u);
        loader.value(QStringLiteral("k"), b);
        loader.valueN(QStringLiteral("k"), array, 2);
        EXPECT_EQ(ids, QList<unsigned int>{9});
        EXPECT_EQ(bytes, "b");
        EXPECT_EQ(list, QStringList{QStringLiteral("l")});
        EXPECT_EQ(s, QStringLiteral("s"));
        EXPECT_EQ(std, "t");
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(i, -3);
        EXPECT_EQ(u, 3u);
        EXPECT_TRUE(b);
        EXPECT_EQ(array[0], 4);
        EXPECT_EQ(array[1], 5);
    }
    // A load must not create the file it reads, even when it is missing.
    EXPECT_FALSE(QFile::exists(path("absent.ini"))) << "a load must not create the file";
}

struct StoreCase {
    const char* key;
    std::function<void(SettingLoader&, const QString&)> store;
    QString text; // what the file holds afterwards
};

TEST_F(SettingLoaderTest, StoreWritesEveryTypeAsDocumentedText)
{
    // Each stored value lives in the lambda's own mutable copy, since value is handed a modifiable
    // variable whether it loads or stores.
    const auto storeOf = [](auto v) {
        return [v](SettingLoader& s, const QString& key) mutable { s.value(key, v); };
    };
    // Ids are written as 0x and eight upper-case hex digits joined by ", ", and an empty list as
    // "". Floats keep six significant digits, so 1234567 becomes "1.23457e+06". Bools become 1 and
    // 0, and int and unsigned limits are written in full.
    const StoreCase cases[] = {
        {"ids", storeOf(QList<unsigned int>{0x1E040900, 0x1e040a00}), QStringLiteral("0x1E040900, 0x1E040A00")},
        {"oneId", storeOf(QList<unsigned int>{0x1E040904}), QStringLiteral("0x1E040904")},
        {"smallId", storeOf(QList<unsigned int>{0xA}), QStringLiteral("0x0000000A")},
        {"noIds", storeOf(QList<unsigned int>{}), QString("")},
        {"list", storeOf(QStringList{"a", "", "b"}), QStringLiteral("a,,b")},
        {"text", storeOf(QStringLiteral("x, y")), QStringLiteral("x, y")},
        {"std", storeOf(std::string("Gr\xC3\xBC\xC3\x9F" "e")), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")},
        {"tenth", storeOf(0.1f), QStringLiteral("0.1")},
        {"million", storeOf(1234567.0f), QStringLiteral("1.23457e+06")},
        {"negative", storeOf(-5), QStringLiteral("-5")},
        {"intMin", storeOf(std::numeric_limits<int>::min()), QStringLiteral("-2147483648")},
        {"unsignedMax", storeOf(4294967295u), QStringLiteral("4294967295")},
        {"yes", storeOf(true), QStringLiteral("1")},
        {"no", storeOf(false), QStringLiteral("0")},
    };
    // The file already holds G/yes, G/kept and Other/k: yes must be overwritten while kept and
    // Other/k survive the store.
    const QString file = writeIni("[G]\nyes=old\nkept=here\n[Other]\nk=v\n");
    {
        SettingLoader loader(file, false);
        EXPECT_FALSE(loader.isLoad());
        loader.beginGroup(QStringLiteral("G"));
        for (const StoreCase& c : cases)
            c.store(loader, QLatin1String(c.key));
        loader.endGroup();
    }
    QSettings stored(file, QSettings::IniFormat);
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(stored.value(QStringLiteral("G/") + QLatin1String(c.key)), QVariant(c.text));
    }
    EXPECT_EQ(stored.value(QStringLiteral("G/kept")).toString(), QStringLiteral("here"));
    EXPECT_EQ(stored.value(QStringLiteral("Other/k")).toString(), QStringLiteral("v"));
    // The raw bytes must hold the id list just as shown, with nothing wrapped around it.
    EXPECT_TRUE(readRaw(file).contains("0x1E040900, 0x1E040A00"));
}

TEST_F(SettingLoaderTest, StoredValuesLoadBackUnchanged)
{
    // Values that stress the text format: ids at 0 and the 32-bit maximum; bytes with NUL, 0xFF,
    // comma, equals, semicolon, quote and newline; a list with an empty item; the int minimum. All
    // keys go in at top level, outside any group.
    const QList<unsigned int> ids{0x1E040900, 0xFFFFFFFF, 0};
    const QByteArray bytes("\x00\x01\xFF,=;\"\n", 8);
    const QStringList list{"a", "", "b c"};
    const QString text = QStringLiteral("x, y; \"z\"");
    const std::string std = "Gr\xC3\xBC\xC3\x9F" "e";
    const float f = 0.1f;
    const int i = std::numeric_limits<int>::min();
    const unsigned int u = 4294967295u;
    const QString file = path("roundtrip.ini");
    {
        // The storing loader is gone at the end of this block, before the loading one opens the
        // same file.
        SettingLoader store(file, false);
        // Copies, because stored variables are handed over as modifiable ones while the originals
        // stay const for the comparison.
        auto a = ids; auto b = bytes; auto l = list; auto t = text; auto s = std; auto fl = f; auto in = i; auto un = u;
        bool yes = true;
        store.value(QStringLiteral("ids"), a);
        store.value(QStringLiteral("bytes"), b);
        store.value(QStringLiteral("list"), l);
        store.value(QStringLiteral("text"), t);
        store.value(QStringLiteral("std"), s);
        store.value(QStringLiteral("float"), fl);
        store.value(QStringLiteral("int"), in);
        store.value(QStringLiteral("unsigned"), un);
        store.value(QStringLiteral("bool"), yes);
    }
    SettingLoader load(file, true);
    QList<unsigned int> ids2;
    QByteArray bytes2;
    QStringList list2;
    QString text2;
    std::string std2;
    float f2 = 0;
    int i2 = 0;
    unsigned int u2 = 0;
    bool yes2 = false;
    load.value(QStringLiteral("ids"), ids2);
    load.value(QStringLiteral("bytes"), bytes2);
    load.value(QStringLiteral("list"), list2);
    load.value(QStringLiteral("text"), text2);
    load.value(QStringLiteral("std"), std2);
    load.value(QStringLiteral("float"), f2);
    load.value(QStringLiteral("int"), i2);
    load.value(QStringLiteral("unsigned"), u2);
    load.value(QStringLiteral("bool"), yes2);
    EXPECT_EQ(ids2, ids);
    EXPECT_EQ(bytes2, bytes);
    EXPECT_EQ(list2, list);
    EXPECT_EQ(text2, text);
    EXPECT_EQ(std2, std);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(u2, u);
    EXPECT_TRUE(yes2);
}

// Files written on the stations' other systems spell names in any letter case.
TEST_F(SettingLoaderTest, NamesInAnyLetterCaseLoadAndAreStoredAsSpelled)
{
    const QString file = path("mixed.ini");
    {
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write("[usb]\nUSB0DEVICEIDS=0x1E040A00\nReopenPollInterval=250\n[Table]\n0=7\n");
    }
    QList<unsigned int> ids;
    unsigned int poll = 0;
    int table[1] = {0};
    {
        // The path asks for MIXED.ini while the file on disk is mixed.ini; group USB, both keys
        // and the array group TABLE differ in case from the file yet still load.
        SettingLoader load(path("MIXED.ini"), true); // the file's own name differs in case too
        load.beginGroup(QStringLiteral("USB"));
        load.value(QStringLiteral("usb0DeviceIDs"), ids);
        load.value(QStringLiteral("reopenPollInterval"), poll);
        load.endGroup();
        load.valueN(QStringLiteral("TABLE"), table, 1);
    }
    EXPECT_EQ(ids, QList<unsigned int>{0x1E040A00});
    EXPECT_EQ(poll, 250u);
    EXPECT_EQ(table[0], 7);
    {
        // Storing back through the same mismatched path must rewrite mixed.ini rather than create
        // MIXED.ini, write the group and key as spelled here in place of the old spelling, and
        // leave keys it does not store as they were.
        SettingLoader store(path("MIXED.ini"), false);
        store.beginGroup(QStringLiteral("USB"));
        store.value(QStringLiteral("usb0DeviceIDs"), ids);
        store.endGroup();
    }
    EXPECT_FALSE(QFile::exists(path("MIXED.ini"))) << "the existing file is written, not a second one";
    const QByteArray text = readRaw(file);
    EXPECT_TRUE(text.contains("[USB]\nusb0DeviceIDs=0x1E040A00")) << text.constData();
    EXPECT_FALSE(text.contains("USB0DEVICEIDS")) << text.constData();
    EXPECT_TRUE(text.contains("ReopenPollInterval=250")) << "keys not stored stay as they were";
}

TEST_F(SettingLoaderTest, ValueNUsesTheKeyAsGroupAndIndicesAsKeys)
{
    const QString file = path("arrays.ini");
    {
        // Each array becomes a group under cal named after its key, with one key per index
        // starting at 0.
        SettingLoader store(file, false);
        QString names[2] = {QStringLiteral("first"), QStringLiteral("second")};
        float gains[3] = {0.5f, -1.0f, 1234567.0f};
        int offsets[1] = {-7};
        unsigned int counts[2] = {1, 4294967295u};
        store.beginGroup(QStringLiteral("cal"));
        store.valueN(QStringLiteral("names"), names, 2);
        store.valueN(QStringLiteral("gains"), gains, 3);
        // Counts of 0 and -1 write nothing and create no group.
        store.valueN(QStringLiteral("none"), offsets, 0);
        store.valueN(QStringLiteral("negative"), offsets, -1);
        store.valueN(QStringLiteral("offsets"), offsets, 1);
        store.valueN(QStringLiteral("counts"), counts, 2);
        // The empty arrays opened and closed their group: this key lands in "cal".
        int after = 3;
        store.value(QStringLiteral("after"), after);
        store.endGroup();
    }
    // allKeys lists keys relative to cal, so no "none/" or "negative/" entry shows the empty
    // arrays wrote nothing.
    QSettings stored(file, QSettings::IniFormat);
    stored.beginGroup(QStringLiteral("cal"));
    EXPECT_EQ(stored.allKeys(), (QStringList{"after", "counts/0", "counts/1", "gains/0", "gains/1", "gains/2",
                                             "names/0", "names/1", "offsets/0"}));
    EXPECT_EQ(stored.value(QStringLiteral("gains/2")).toString(), QStringLiteral("1.23457e+06"));
    stored.endGroup();

    SettingLoader load(file, true);
    // Three names are asked for but two were stored, so names[2] keeps "kept"; gains[2] comes back
    // as 1234570 because it was written with six significant digits.
    QString names[3] = {QString(), QString(), QStringLiteral("kept")};
    float gains[3] = {};
    int offsets[1] = {};
    unsigned int counts[2] = {};
    load.beginGroup(QStringLiteral("cal"));
    load.valueN(QStringLiteral("names"), names, 3);
    load.valueN(QStringLiteral("gains"), gains, 3);
    load.valueN(QStringLiteral("offsets"), offsets, 1);
    load.valueN(QStringLiteral("counts"), counts, 2);
    EXPECT_EQ(names[0], QStringLiteral("first"));
    EXPECT_EQ(names[1], QStringLiteral("second"));
    EXPECT_EQ(names[2], QStringLiteral("kept"));
    EXPECT_EQ(gains[0], 0.5f);
    EXPECT_EQ(gains[1], -1.0f);
    EXPECT_EQ(gains[2], 1234570.0f);
    EXPECT_EQ(offsets[0], -7);
    EXPECT_EQ(counts[1], 4294967295u);
}

TEST_F(SettingLoaderTest, BadTextsAndFailedWritesAreTraced)
{
    // Captures traces from here on, so the two lines checked below must be the only ones.
    TraceCapture capture;
    {
        SettingLoader loader(writeKey("0x64"), true);
        unsigned int interval = 100;
        // The group is given inside the key, with no beginGroup; the unconvertible "0x64" sets 0
        // and traces the key with its text.
        loader.value(QStringLiteral("G/k"), interval);
        EXPECT_EQ(interval, 0u);
    }
    {
        // A regular file where a directory is needed: the write fails even for root.
        const QString blocked = writeIni("") + QStringLiteral("/cfg/settings.ini");
        SettingLoader loader(blocked, false);
        int value = 1;
        loader.value(QStringLiteral("k"), value);
    }
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 2) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("G/k=\"0x64\""))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("could not be written"))) << qPrintable(lines[1]);
}

} // namespace

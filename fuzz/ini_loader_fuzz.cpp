// The INI loader on arbitrary files: every accessor in load mode, groups and
// keys in the letter case the code spells them, then a store pass that rewrites
// keys the file spells differently.

#include <QList>
#include <QStringList>
#include <string>

#include "factory/setting_loader.h"
#include "fuzz/quiet_messages.h"
#include "fuzz/scratch_file.h"

namespace {

void describe(SettingLoader& s, QList<unsigned int>& ids, QByteArray& bytes, QStringList& list, QString& text,
              std::string& stdText, float& f, int& i, unsigned int& u, bool& b, int (&table)[3])
{
    s.beginGroup(QStringLiteral("USB"));
    s.value(QStringLiteral("usb0DeviceIDs"), ids);
    s.value(QStringLiteral("reopenPollInterval"), u);
    s.value(QStringLiteral("supportBackgroundPolling"), b);
    s.endGroup();
    s.beginGroup(QStringLiteral("STATION"));
    s.value(QStringLiteral("STATION 0"), text);
    s.value(QStringLiteral("names"), list);
    s.endGroup();
    s.value(QStringLiteral("bytes"), bytes);
    s.value(QStringLiteral("model"), stdText);
    s.value(QStringLiteral("gain"), f);
    s.value(QStringLiteral("offset"), i);
    s.valueN(QStringLiteral("table"), table, 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ScratchFile file(data, size, ".ini");
    QList<unsigned int> ids;
    QByteArray bytes;
    QStringList list;
    QString text;
    std::string stdText;
    float f = 0;
    int i = 0;
    unsigned int u = 0;
    bool b = false;
    int table[3] = {};
    {
        SettingLoader load(file.path(), true);
        describe(load, ids, bytes, list, text, stdText, f, i, u, b, table);
    }
    {
        SettingLoader store(file.path(), false);
        describe(store, ids, bytes, list, text, stdText, f, i, u, b, table);
    }
    return 0;
}

#pragma once
// Reads or writes settings in an INI file through one description of the keys:
// a settings class names each key once, in one routine that takes a SettingLoader,
// and the same routine loads (file -> variables) or stores (variables -> file).
// The file name, groups and keys are found in any letter case and stored as
// spelled by the caller.

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <string>

#include "vossel_export.h"

class VOSSEL_EXPORT SettingLoader {
public:
    SettingLoader(const QString& path, bool load);
    ~SettingLoader(); // stores reach the file here at the latest

    SettingLoader(const SettingLoader&) = delete;
    SettingLoader& operator=(const SettingLoader&) = delete;

    bool isLoad() const;

    void beginGroup(const QString& group);
    void endGroup();

    // Load mode: a missing key leaves v as it was; a present one replaces it
    // (0, false or an element 0 where the text does not convert).
    // Store mode: v is written as text, replacing what the file held.
    void value(const QString& key, QList<unsigned int>& v);
    void value(const QString& key, QByteArray& v);
    void value(const QString& key, QStringList& v);
    void value(const QString& key, QString& v);
    void value(const QString& key, std::string& v);
    void value(const QString& key, float& v);
    void value(const QString& key, int& v);
    void value(const QString& key, unsigned int& v);
    void value(const QString& key, bool& v);

    // The n elements as keys "0" .. "n-1" of the group named key.
    void valueN(const QString& key, QString* array, int n);
    void valueN(const QString& key, float* array, int n);
    void valueN(const QString& key, int* array, int n);
    void valueN(const QString& key, unsigned int* array, int n);

private:
    template <typename T> void valueArray(const QString& key, T* array, int n);
    // "GROUP/key" below the groups begun.
    QString fullKey(const QString& key) const;
    void store(const QString& key, const QVariant& v);
    bool fetch(const QString& key, QString& text);
    void reportUnconvertible(const QString& key, const QString& text, const char* type) const;

    bool load_;
    // At its top level: groups are kept here, so that names are matched
    // whatever their letter case.
    QSettings settings_;
    QStringList groups_;
};

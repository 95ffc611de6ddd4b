#pragma once
// A fresh folder as the current directory of the tool's windows for one test
// (their cfg/ and log/ are relative), with the previous one back afterwards.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "download/tool_settings.h"

class ToolWorkDir {
public:
    ToolWorkDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ToolWorkDir() { QDir::setCurrent(previous_); }
    ToolWorkDir(const ToolWorkDir&) = delete;
    ToolWorkDir& operator=(const ToolWorkDir&) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // The settings file of `mode` as `change` leaves the defaults, with the
    // keys used only inside the tool.
    void writeSettings(int mode, const std::function<void(ToolSettings&)>& change) const
    {
        ToolSettings settings(mode);
        change(settings);
        qputenv("DUMP_INTERNAL_SETTING", "1");
        settings.save();
        qunsetenv("DUMP_INTERNAL_SETTING");
    }

    // The run logs written so far, oldest name first.
    QStringList logFiles() const
    {
        return QDir(dir_.filePath(QStringLiteral("log"))).entryList(QDir::Files, QDir::Name);
    }
    QString logText(const QString& name) const
    {
        QFile file(dir_.filePath(QStringLiteral("log/") + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString previous_;
    QTemporaryDir dir_;
};

#pragma once
// A port table on fresh tool settings, in a private current directory (the
// run log lands there), with ports that a test "scans" by name.

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "download/download_inputs.h"
#include "download/port_controller.h"
#include "download/port_table_model.h"
#include "download/tool_settings.h"

class PortTableFixture : public ::testing::Test {
protected:
    PortTableFixture() : settings(ToolSettings::DownloadMode)
    {
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        settings.startDelay = 0;
        settings.SNDelay = 0;
        inputs.settings = &settings;
    }
    ~PortTableFixture() override
    {
        model.reset(); // rows wait for their workers
        QDir::setCurrent(previousDir);
    }

    // The model is made on demand, so that tests can set the settings first.
    PortTableModel& table()
    {
        if (!model)
            model = std::make_unique<PortTableModel>(nullptr, &settings);
        return *model;
    }
    PortController& row(int r) { return *table().port(r); }
    QString cell(int r, int column, int role = Qt::DisplayRole)
    {
        return table().data(table().index(r, column), role).toString();
    }
    static bool waitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    bool waitForState(int r, PortState state, int ms = 10000)
    {
        return waitFor([&] { return row(r).state() == state; }, ms);
    }

    QTemporaryDir workDir;
    QString previousDir;
    ToolSettings settings;
    DownloadInputs inputs;
    std::unique_ptr<PortTableModel> model;
};

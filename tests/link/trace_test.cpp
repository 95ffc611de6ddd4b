// The library's trace: one trimmed line of at most 511 characters on Qt's debug
// output.

#include <gtest/gtest.h>

#include <QStringList>
#include <string>

#include "link/trace.h"

namespace {

// Debug texts caught by Capture, shared between the handler and the test and emptied in each
// SetUp.
QStringList captured;

void Capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg)
        captured << text;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        // Keeps the handler that was installed before, so that TearDown can put it back for the
        // tests that follow.
        previous = qInstallMessageHandler(Capture);
    }
    void TearDown() override { qInstallMessageHandler(previous); }
    QtMessageHandler previous = nullptr;
};

TEST_F(TraceTest, WritesOneTrimmedLineOfAtMost511Characters)
{
    // The expected line loses the leading spaces and the trailing newline, and the first argument
    // shows up nowhere in it.
    VosselTrace(0, "  Flash erase %d (#%d)\n", 12, 1);
    const std::string longText(600, 'x');
    VosselTrace(3, "%s", longText.c_str());
    ASSERT_EQ(captured.size(), 2);
    EXPECT_EQ(captured[0], QStringLiteral("Flash erase 12 (#1)"));
    // 600 characters go in and only the first 511 come out.
    EXPECT_EQ(captured[1], QString(511, QLatin1Char('x')));
}

} // namespace

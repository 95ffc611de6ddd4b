/*
 * Runs a test body in a forked child so each run gets its own process, directory and environment.
 * The child's new gtest failures become its exit status, which the parent checks.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int FailedParts()
{
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

} // namespace

void ExpectInChild(const QString& dir, const char* dump, const std::function<void()>& body)
{
    // Failures recorded before the fork are counted so that the child judges only its own.
    const int failedBefore = FailedParts();
    // Flushing first keeps buffered output from being printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // Status 3 means the chdir failed and body never ran.
        int status = 3;
        if (chdir(QFile::encodeName(dir).constData()) == 0) {
            if (dump)
                setenv("DUMP_INTERNAL_SETTING", dump, 1);
            else
                unsetenv("DUMP_INTERNAL_SETTING");
            body();
            status = FailedParts() > failedBefore ? 1 : 0;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips atexit handlers and static destructors in the child's copy of the process.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child process failed (its messages are above), status " << status;
}

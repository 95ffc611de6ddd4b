#pragma once
// Runs a piece of a test in a forked child process. The settings singletons read
// their files once per process, relative to the current directory, so every case
// gets a fresh process with its own directory and environment.

#include <QString>
#include <functional>

// body runs in the child with dir as current directory and DUMP_INTERNAL_SETTING
// set to dump (unset when dump is null); its gtest failures fail the calling test.
void ExpectInChild(const QString& dir, const char* dump, const std::function<void()>& body);

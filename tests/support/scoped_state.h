#pragma once
// Process-wide state that a test changes, put back when the test's scope ends,
// also when an assertion ends it early: the tests after it in the same program
// start from what they expect.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QThreadPool>

namespace vtest {

// An environment variable set (or unset) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name))
    {
        qputenv(name_, value);
    }
    ~ScopedEnv()
    {
        if (wasSet_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray previous_;
};

// The current directory, as it was when the scope began.
class ScopedCurrentDir {
public:
    ScopedCurrentDir() : previous_(QDir::currentPath()) {}
    ~ScopedCurrentDir() { QDir::setCurrent(previous_); }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    QString previous_;
};

// The global thread pool's thread limit, as it was when the scope began.
class ScopedThreadPoolLimit {
public:
    ScopedThreadPoolLimit() : previous_(QThreadPool::globalInstance()->maxThreadCount()) {}
    ~ScopedThreadPoolLimit() { QThreadPool::globalInstance()->setMaxThreadCount(previous_); }
    ScopedThreadPoolLimit(const ScopedThreadPoolLimit&) = delete;
    ScopedThreadPoolLimit& operator=(const ScopedThreadPoolLimit&) = delete;

private:
    int previous_;
};

} // namespace vtest

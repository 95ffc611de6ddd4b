#pragma once
// Keeps a second copy of the tool from starting: one lock per user, shared by
// both builds. The operating system drops the lock when the holding process
// ends in any way, so a crashed instance never blocks the next start.

#include <QString>

class InstanceLock {
public:
    // `path`: the lock file; its folder must exist.
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock or the file cannot be made;
    // `error` then says which. On success the file holds this process's id.
    bool tryLock(QString* error);

private:
    QString path_;
    int handle_ = -1;
};

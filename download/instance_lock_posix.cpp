// InstanceLock on POSIX systems: an advisory whole-file lock (flock), which
// the kernel releases with the last descriptor of the process.

#include "download/instance_lock.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString& path) : path_(path) {}

InstanceLock::~InstanceLock()
{
    if (handle_ >= 0)
        ::close(handle_); // releases the lock
}

bool InstanceLock::tryLock(QString* error)
{
    if (handle_ >= 0)
        return true;
    // Close-on-exec: a program started by the tool must not keep the lock.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        *error = reason == EWOULDBLOCK
            ? QStringLiteral("%1 is held by another instance").arg(path_)
            : QStringLiteral("cannot lock %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(reason)));
        return false;
    }
    handle_ = fd;
    // The holder's id, for people and tests that look at the file.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.constData(), pid.size()) != pid.size()) {
        // The lock is held all the same; the id is only informative.
    }
    return true;
}

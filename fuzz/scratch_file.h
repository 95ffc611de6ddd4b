#pragma once
// Readers that take a file name get the fuzzer's bytes through a scratch file
// in memory (/dev/shm when there is one). Each input gets a file of its own, so
// that nothing caches an earlier input under the same name.

#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

class ScratchFile {
public:
    ScratchFile(const std::uint8_t* data, std::size_t size, const char* suffix)
    {
        static unsigned long counter = 0;
        const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        path_ = QStringLiteral("%1/vossel-fuzz-%2-%3%4").arg(dir).arg(::getpid()).arg(++counter).arg(QLatin1String(suffix));
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    ~ScratchFile() { QFile::remove(path_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
};

/*
 * Holds test files in a private QTemporaryDir owned by each LodTestFiles object, which by default
 * removes the directory and its files when the object is destroyed. write and read report failure
 * as an empty result, and path only builds a name inside the directory.
 */
#pragma once
// Real files in a private temporary directory for the LOD tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class LodTestFiles {
public:
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        // A failed open or a short write gives an empty path, so the caller's load then gets an
        // empty name rather than a partly written file.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

    QByteArray read(const QString& name) const
    {
        QFile file(dir_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

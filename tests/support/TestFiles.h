#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quillora::test {

// Whole-file helpers for tests; failures show up as empty reads.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace quillora::test

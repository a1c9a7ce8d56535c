#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace quillora::test {

using ArchiveFiles = QList<std::pair<QString, QByteArray>>;

// Archives and office packages built in memory with libarchive, so tests
// need no binary fixtures. A name ending in "/" becomes a folder.
QByteArray makeZip(const ArchiveFiles& files);
QByteArray makeTar(const ArchiveFiles& files);
QByteArray gzipBytes(const QByteArray& data);

// One ZIP entry whose content is produced piece by piece (for bombs and
// huge sheets that should never sit in memory whole); `next` returns an
// empty array at the end. `declaredSize` is what the header claims (-1: none).
QByteArray makeStreamedZip(const QString& name, qint64 declaredSize, const std::function<QByteArray()>& next,
                           const ArchiveFiles& before = {});

// GZIP data produced piece by piece, the same way.
QByteArray makeStreamedGzip(const std::function<QByteArray()>& next);

// word/document.xml with `bodyXml` inside <w:body>.
QByteArray makeDocx(const QString& bodyXml);
// One ppt/slides/slideN.xml per entry, each the given <p:sp> shapes' XML.
QByteArray makePptx(const QStringList& slideXml);
// A workbook whose first sheet holds `rows` as shared strings.
QByteArray makeXlsx(const QList<QStringList>& rows);

} // namespace quillora::test

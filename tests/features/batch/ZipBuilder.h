#pragma once

// Writes ZIP archives byte by byte (stored entries, Unix attributes), so a
// test can say exactly what an entry is called and what kind of file it
// claims to be: things no well-behaved writer produces.

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

namespace quillora::test {

struct ZipItem {
    QString name;
    QByteArray data;            // a link's target for symbolic links
    quint32 mode = 0100644;     // st_mode bits: 0100000 file, 0120000 link, 0020000 char device
};

inline QByteArray buildZip(const QList<ZipItem>& items)
{
    const auto u16 = [](QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](QByteArray& out, quint32 v) {
        u16(out, quint16(v & 0xFFFF));
        u16(out, quint16(v >> 16));
    };
    QByteArray body;
    QByteArray directory;
    for (const ZipItem& item : items) {
        const QByteArray name = item.name.toUtf8();
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(item.data.constData()), uInt(item.data.size())));
        const quint32 offset = quint32(body.size());
        u32(body, 0x04034b50);
        u16(body, 20);
        u16(body, 0x0800);  // names in UTF-8
        u16(body, 0);       // stored
        u16(body, 0);
        u16(body, 0x21);
        u32(body, crc);
        u32(body, quint32(item.data.size()));
        u32(body, quint32(item.data.size()));
        u16(body, quint16(name.size()));
        u16(body, 0);
        body.append(name).append(item.data);

        u32(directory, 0x02014b50);
        u16(directory, 0x031E);  // made on Unix: the high attribute half is st_mode
        u16(directory, 20);
        u16(directory, 0x0800);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0x21);
        u32(directory, crc);
        u32(directory, quint32(item.data.size()));
        u32(directory, quint32(item.data.size()));
        u16(directory, quint16(name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, item.mode << 16);
        u32(directory, offset);
        directory.append(name);
    }
    QByteArray zip = body + directory;
    u32(zip, 0x06054b50);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, quint16(items.size()));
    u16(zip, quint16(items.size()));
    u32(zip, quint32(directory.size()));
    u32(zip, quint32(body.size()));
    u16(zip, 0);
    return zip;
}

} // namespace quillora::test

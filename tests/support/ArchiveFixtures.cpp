/*
 * Builds ZIP, tar, gzip and minimal DOCX, PPTX and XLSX data in memory with libarchive. Each
 * writer appends straight into a QByteArray through a callback, and the writer is closed and freed
 * inside an inner block before that array is returned. Office packages are ZIPs of hand-written
 * XML parts; only the cell text of XLSX shared strings is escaped, while body and slide XML go in
 * as given. The streamed builders take content from a callback until it returns an empty piece, so
 * large content is never held whole.
 */
#include "support/ArchiveFixtures.h"

#include "core/compression/CompressionService.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace quillora::test {
namespace {

// libarchive write callback: the client data is the output QByteArray, and reporting the full
// length as written keeps libarchive from retrying.
la_ssize_t appendTo(struct archive*, void* out, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

Writer openWriter(QByteArray& out, bool zip)
{
    Writer a(archive_write_new(), &archive_write_free);
    if (zip) {
        archive_write_set_format_zip(a.get());
        // ZIP entries are deflate-compressed; tar output uses restricted pax.
        archive_write_set_options(a.get(), "zip:compression=deflate");
    } else {
        archive_write_set_format_pax_restricted(a.get());
    }
    // A last block of 1 byte stops libarchive from padding the output to its default block size,
    // so the result holds only what the format writes.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    // The client data is out's address, so out must outlive the writer; callers keep the writer in
    // an inner scope for this reason.
    archive_write_open(a.get(), &out, nullptr, appendTo, nullptr);
    return a;
}

void addEntry(archive* a, const QString& name, qint64 size, bool folder)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), name.toUtf8().constData());
    archive_entry_set_filetype(e.get(), folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), folder ? 0755 : 0644);
    // A negative size leaves the header without any size at all.
    if (size < 0)
        archive_entry_unset_size(e.get());
    else
        archive_entry_set_size(e.get(), folder ? 0 : size);
    archive_write_header(a, e.get());
}

QByteArray build(const ArchiveFiles& files, bool zip)
{
    QByteArray out;
    {
        Writer a = openWriter(out, zip);
        for (const auto& [name, data] : files) {
            // A trailing "/" makes the entry a folder, and its data is never written.
            const bool folder = name.endsWith(u'/');
            addEntry(a.get(), name, data.size(), folder);
            // Empty files get a header only.
            if (!folder && !data.isEmpty())
                archive_write_data(a.get(), data.constData(), static_cast<size_t>(data.size()));
        }
        // Closing flushes the last of the compressed data through appendTo before the writer is
        // freed at the block's end.
        archive_write_close(a.get());
    }
    return out;
}

// toHtmlEscaped replaces &, <, > and the double quote, which is enough for text inside an XML
// element.
QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

QByteArray makeZip(const ArchiveFiles& files)
{
    return build(files, true);
}

QByteArray makeTar(const ArchiveFiles& files)
{
    return build(files, false);
}

QByteArray gzipBytes(const QByteArray& data)
{
    // gzip at level 6 through the program's own CompressionService rather than libarchive.
    return CompressionService::compressData(data, QStringLiteral("gzip"), 6);
}

QByteArray makeStreamedZip(const QString& name, qint64 declaredSize, const std::function<QByteArray()>& next,
                           const ArchiveFiles& before)
{
    QByteArray out;
    {
        Writer a = openWriter(out, true);
        // Entries in before are written in full with their true sizes and never treated as
        // folders, even when the name ends in "/".
        for (const auto& [n, data] : before) {
            addEntry(a.get(), n, data.size(), false);
            archive_write_data(a.get(), data.constData(), static_cast<size_t>(data.size()));
        }
        // The header carries declaredSize while the data comes from next, so the two may disagree
        // on purpose.
        addEntry(a.get(), name, declaredSize, false);
        for (QByteArray piece = next(); !piece.isEmpty(); piece = next())
            archive_write_data(a.get(), piece.constData(), static_cast<size_t>(piece.size()));
        archive_write_close(a.get());
    }
    return out;
}

QByteArray makeStreamedGzip(const std::function<QByteArray()>& next)
{
    QByteArray out;
    {
        Writer a(archive_write_new(), &archive_write_free);
        // The raw format writes one unnamed stream, and the gzip filter wraps it; a header is
        // still needed before data can be written.
        archive_write_set_format_raw(a.get());
        archive_write_add_filter_gzip(a.get());
        archive_write_set_bytes_in_last_block(a.get(), 1);
        archive_write_open(a.get(), &out, nullptr, appendTo, nullptr);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(e.get(), "data");
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_write_header(a.get(), e.get());
        for (QByteArray piece = next(); !piece.isEmpty(); piece = next())
            archive_write_data(a.get(), piece.constData(), static_cast<size_t>(piece.size()));
        archive_write_close(a.get());
    }
    return out;
}

QByteArray makeDocx(const QString& bodyXml)
{
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:body>%1</w:body></w:document>")
            .arg(bodyXml);
    // "<Types/>" is the least content-types part the package needs.
    return makeZip({{QStringLiteral("[Content_Types].xml"), "<Types/>"},
                    {QStringLiteral("word/document.xml"), document.toUtf8()}});
}

QByteArray makePptx(const QStringList& slideXml)
{
    ArchiveFiles files{{QStringLiteral("[Content_Types].xml"), "<Types/>"}};
    for (qsizetype i = 0; i < slideXml.size(); ++i) {
        const QString slide =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                           "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                           "<p:cSld><p:spTree>%1</p:spTree></p:cSld></p:sld>")
                .arg(slideXml.at(i));
        // Slides are numbered from 1, and each gets an empty relationships part.
        files.append({QStringLiteral("ppt/slides/slide%1.xml").arg(i + 1), slide.toUtf8()});
        files.append({QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(i + 1), "<Relationships/>"});
    }
    return makeZip(files);
}

QByteArray makeXlsx(const QList<QStringList>& rows)
{
    QStringList strings;
    QString sheet = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>");
    for (qsizetype r = 0; r < rows.size(); ++r) {
        sheet += QStringLiteral("<row r=\"%1\">").arg(r + 1);
        for (qsizetype c = 0; c < rows.at(r).size(); ++c) {
            // Columns are single letters counted from A, so r=0, c=2 gives "C1".
            const QString ref = QString(QChar(char16_t(u'A' + c))) + QString::number(r + 1);
            // Empty cells are left out, but the column letter still advances: the row {"x","","y"}
            // gives A1 with index 0 and C1 with index 1.
            if (rows.at(r).at(c).isEmpty())
                continue;
            // The index is taken before the append, so the nth non-empty cell gets index n; equal
            // texts are not merged.
            sheet += QStringLiteral("<c r=\"%1\" t=\"s\"><v>%2</v></c>").arg(ref).arg(strings.size());
            strings.append(rows.at(r).at(c));
        }
        sheet += QStringLiteral("</row>");
    }
    sheet += QStringLiteral("</sheetData></worksheet>");
    QString shared = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">");
    for (const QString& s : strings)
        shared += QStringLiteral("<si><t>%1</t></si>").arg(xmlEscaped(s));
    shared += QStringLiteral("</sst>");
    const QByteArray workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/data.xml\"/></Relationships>";
    return makeZip({{QStringLiteral("[Content_Types].xml"), "<Types/>"},
                    {QStringLiteral("xl/workbook.xml"), workbook},
                    {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                    {QStringLiteral("xl/sharedStrings.xml"), shared.toUtf8()},
                    {QStringLiteral("xl/worksheets/data.xml"), sheet.toUtf8()}});
}

} // namespace quillora::test

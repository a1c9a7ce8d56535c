// Crosscheck subcommands of the viewer: its window record, the archive
// listing, the workbook reader and the document text, so Python's own
// writers (json, zipfile, tarfile, gzip) can judge them.

#include "ToolRegistry.h"

#include "core/codec/IsoTime.h"
#include "core/crypto/Primitives.h"
#include "features/viewer/MemoryArchive.h"
#include "features/viewer/TextExtraction.h"
#include "features/viewer/ViewerWindowRecord.h"
#include "features/viewer/XlsxReader.h"

#include <nlohmann/json.hpp>

namespace quillora::crosscheck {
namespace {

using ordered_json = nlohmann::ordered_json;

// Every option helper used below removes the options it reads from args, so anything still left
// here was not recognised; the usage error names only the first leftover argument.
void noMoreArgs(const QStringList& args)
{
    if (!args.isEmpty())
        throw ToolUsageError(QStringLiteral("unexpected ") + args.first());
}

// Reads a window record as JSON from stdin and prints one JSON line; when "readable" is false the
// object has no other keys, so the Python side must check it first.
const ToolRegistration recordParse(
    QStringLiteral("viewer-record-parse"), QStringLiteral("viewer-record-parse < record.json"), [](QStringList& args) {
        noMoreArgs(args);
        const auto request = parseViewerWindowRecord(readAllStdin());
        ordered_json j;
        j["readable"] = request.has_value();
        if (request) {
            // A hex SHA-256 of the payload lets the Python side compare the bytes without the
            // whole payload being echoed back.
            j["sha256"] = crypto::sha256(request->file.data).toHex().toStdString();
            j["size"] = request->file.data.size();
            j["fileName"] = request->file.fileName.toStdString();
            j["fileExtension"] = request->file.fileExtension.toStdString();
            j["allowExport"] = request->file.allowExport;
            j["secure"] = request->file.secureDecryption;
            // A missing end time is written as JSON null, not left out, so the key is present
            // whenever the record is readable.
            j["endTimeMs"] = request->endTime ? ordered_json(request->endTime->toMSecsSinceEpoch()) : ordered_json();
        }
        writeLine(QString::fromStdString(j.dump()));
        return 0;
    });

// Builds a record from the bytes on stdin and writes it to stdout; every option is taken out of
// args before noMoreArgs runs, so moving that check earlier would reject valid options.
const ToolRegistration recordBuild(
    QStringLiteral("viewer-record-build"),
    QStringLiteral("viewer-record-build --name NAME --ext EXT [--deny-export] [--end ISO-8601] < data > record.json"),
    [](QStringList& args) {
        const QString name = requiredOption(args, QStringLiteral("--name"));
        const QString ext = requiredOption(args, QStringLiteral("--ext"));
        const bool deny = takeFlag(args, QStringLiteral("--deny-export"));
        const auto end = takeOption(args, QStringLiteral("--end"));
        noMoreArgs(args);
        std::optional<QDateTime> endTime;
        if (end) {
            // An --end value that IsoTime cannot parse stops the tool with a usage error rather
            // than writing a record without an end time.
            const auto parsed = codec::IsoTime::parse(*end);
            if (!parsed)
                throw ToolUsageError(QStringLiteral("bad --end"));
            endTime = parsed->toDateTime();
        }
        // --deny-export is passed inverted as the last argument, so leaving the flag out gives
        // true there.
        const auto file = DecryptedFileData::make(readAllStdin(), ext, name, false, !deny);
        writeStdout(buildViewerWindowRecord(file, endTime));
        return 0;
    });

const ToolRegistration archiveList(
    QStringLiteral("viewer-archive"),
    QStringLiteral("viewer-archive EXT NAME [--extract INDEX] < archive   (the listing as JSON, or one entry's bytes)"),
    [](QStringList& args) {
        // --extract is taken out first, so exactly the two positional arguments EXT and NAME must
        // remain, in that order.
        const auto extract = takeOption(args, QStringLiteral("--extract"));
        if (args.size() != 2)
            throw ToolUsageError(QStringLiteral("EXT and NAME"));
        // The same budget object goes to both the listing and the extraction, so what the listing
        // uses counts against the extraction too.
        ArchiveBudget budget;
        const auto listing = memory_archive::listForViewer(readAllStdin(), args.at(0), args.at(1), budget);
        if (extract) {
            // QString::toInt gives 0 for text that is not a number, so a bad INDEX asks for entry
            // 0 instead of raising a usage error.
            writeStdout(memory_archive::extractListed(listing, extract->toInt(), budget));
            return 0;
        }
        // Entries are written in listing order, each as an object with name, size and a directory
        // flag.
        ordered_json j = ordered_json::array();
        for (const ArchiveEntry& e : listing.entries)
            j.push_back({{"name", e.name.toStdString()}, {"size", e.size}, {"dir", e.isDirectory}});
        writeLine(QString::fromStdString(j.dump()));
        return 0;
    });

// Reads only the first sheet and prints it as an array of rows, each row an array of cell strings.
const ToolRegistration xlsx(QStringLiteral("viewer-xlsx"), QStringLiteral("viewer-xlsx < workbook   (rows as JSON)"),
                            [](QStringList& args) {
                                noMoreArgs(args);
                                const SpreadsheetTable table = XlsxReader::readFirstSheet(readAllStdin());
                                ordered_json rows = ordered_json::array();
                                for (const QStringList& row : table.rows) {
                                    ordered_json cells = ordered_json::array();
                                    for (const QString& cell : row)
                                        cells.push_back(cell.toStdString());
                                    rows.push_back(cells);
                                }
                                writeLine(QString::fromStdString(rows.dump()));
                                return 0;
                            });

// KIND chooses the extractor; only word and presentation use EXT, but two arguments are required
// for every kind.
const ToolRegistration documentText(
    QStringLiteral("viewer-text"), QStringLiteral("viewer-text word|presentation|docx|rtf EXT < document   (UTF-8 text)"),
    [](QStringList& args) {
        if (args.size() != 2)
            throw ToolUsageError(QStringLiteral("KIND and EXT"));
        // Stdin is read before KIND is checked, so an unknown kind still consumes all of the
        // input.
        const QByteArray bytes = readAllStdin();
        const QString kind = args.at(0);
        QString text;
        if (kind == QLatin1String("word"))
            text = text_extraction::wordProcessorText(bytes, args.at(1));
        else if (kind == QLatin1String("presentation"))
            text = text_extraction::presentationText(bytes, args.at(1));
        else if (kind == QLatin1String("docx"))
            text = text_extraction::docxText(bytes);
        else if (kind == QLatin1String("rtf"))
            text = text_extraction::rtfPlainText(bytes);
        else
            throw ToolUsageError(QStringLiteral("unknown kind ") + kind);
        // The text is written as raw UTF-8 through writeStdout, unlike the JSON subcommands, which
        // use writeLine.
        writeStdout(text.toUtf8());
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck

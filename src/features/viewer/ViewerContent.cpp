/*
 * Maps a decrypted file's extension to the kind of view that opens it, and formats sizes and
 * display names for the viewer. The lookup scans a fixed, ordered table of extension sets until
 * one of them holds the extension.
 */
#include "features/viewer/ViewerContent.h"

#include <QSet>

#include <array>
#include <utility>

namespace quillora {

ViewerContentKind viewerKindForExtension(const QString& ext)
{
    using K = ViewerContentKind;
    static const std::array<std::pair<K, QSet<QString>>, 10> table{{
        {K::Text, {".txt", ".md", ".json", ".xml", ".html", ".css", ".js", ".py", ".java", ".cpp", ".c", ".h", ".log",
                   ".csv", ".yaml", ".yml", ".ini", ".conf", ".config"}},
        {K::Image, {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"}},
        {K::Svg, {".svg"}},
        {K::Video, {".mp4", ".avi", ".mkv", ".mov", ".wmv", ".webm", ".flv", ".m4v", ".mpeg", ".mpg", ".3gp"}},
        {K::Audio, {".mp3", ".mp2", ".mpga", ".wav", ".flac", ".ogg", ".oga", ".m4a", ".m4b", ".m4r", ".aac", ".wma",
                    ".opus", ".weba", ".amr", ".3ga", ".aif", ".aiff", ".caf", ".mka", ".ac3", ".ec3", ".mid", ".midi",
                    ".alac"}},
        {K::Archive, {".zip", ".rar", ".7z", ".tar", ".gz"}},
        {K::Pdf, {".pdf"}},
        {K::WordProcessor, {".doc", ".docx", ".docm", ".dot", ".dotx", ".rtf", ".odt"}},
        {K::Presentation, {".ppt", ".pptx", ".pps", ".ppsx", ".pot", ".potx", ".odp"}},
        {K::Spreadsheet, {".xls", ".xlsx", ".xlsm", ".xlt", ".xltx", ".ods"}},
    }};
    // Matching is exact and case-sensitive, dot included, so ".PNG" falls through to Other.
    for (const auto& [kind, extensions] : table)
        if (extensions.contains(ext))
            return kind;
    return K::Other;
}

ViewerContentKind viewerKindOf(const DecryptedFileData& file)
{
    return viewerKindForExtension(DecryptedFileData::matchingExtension(file.fileExtension, file.fileName));
}

QString viewerSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const std::array<std::pair<double, const char*>, 3> units{
        {{1024.0, " KB"}, {1048576.0, " MB"}, {1073741824.0, " GB"}}};
    // The unit is picked by thresholds: 1536 bytes is under 1 MiB, so 1536 / 1024 gives "1.5 KB",
    // and 3145728 gives "3.0 MB". Everything from 1 GiB up stays in GB.
    std::size_t unit = bytes < 1048576 ? 0 : bytes < 1073741824 ? 1 : 2;
    return QString::number(static_cast<double>(bytes) / units[unit].first, 'f', 1)
           + QString::fromLatin1(units[unit].second);
}

QString viewerDisplayName(const DecryptedFileData& file)
{
    // Joined with no separator: "report" and ".pdf" give "report.pdf".
    return file.fileName + file.fileExtension;
}

} // namespace quillora

#pragma once

#include "core/content/DecryptedFileData.h"

#include <QString>

namespace quillora {

enum class ViewerContentKind { Text, Image, Svg, Video, Audio, Archive, Pdf, WordProcessor, Presentation, Spreadsheet, Other };

// The view a file opens in, chosen by its extension (first match wins).
ViewerContentKind viewerKindForExtension(const QString& matchingExtension);
ViewerContentKind viewerKindOf(const DecryptedFileData& file);

// "512 B", "1.5 KB", "3.0 MB", "2.0 GB" in units of 1024, one decimal.
QString viewerSizeText(qint64 bytes);

// The name an entry or a file is shown and exported under: name + extension.
QString viewerDisplayName(const DecryptedFileData& file);

} // namespace quillora

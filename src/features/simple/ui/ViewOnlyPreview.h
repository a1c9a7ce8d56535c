#pragma once

#include "features/viewer/DecryptedFileData.h"

#include <QWidget>

#include <memory>

namespace quillora {

// Stands where the decrypted-file viewer goes: it names the file, its type
// and its size, and offers nothing that would write the plaintext to disk.
// The plaintext is wiped when the screen closes.
class ViewOnlyPreview : public QWidget {
    Q_OBJECT
public:
    explicit ViewOnlyPreview(std::shared_ptr<DecryptedFileData> data, QWidget* parent = nullptr);
    ~ViewOnlyPreview() override;

    static QString sizeText(qint64 bytes);

private:
    std::shared_ptr<DecryptedFileData> _data;
};

} // namespace quillora

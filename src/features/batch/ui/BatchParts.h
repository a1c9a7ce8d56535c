#pragma once

#include "features/batch/BatchOperationResult.h"

#include <QFrame>
#include <QLayout>
#include <QList>
#include <QStringList>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quillora {

// Lays its items out in rows that wrap at the available width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect& rect) override;
    void clear();

private:
    int _arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> _items;
    int _gap;
};

// The chosen files as chips: the base names of the first few, then one chip
// that counts the rest.
class FileChips : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShown = 5;
    explicit FileChips(QWidget* parent = nullptr);
    void setFiles(const QStringList& paths);
    // The texts of the chips in order, for tests and the accessible name.
    QStringList chipTexts() const;

private:
    QLabel* _summary;
    QWidget* _chips;
    FlowLayout* _flow;
};

// One line per result: the source's name and, for a success, what was
// written, for a failure the reason. A row gets a share button only when
// its output is a file on disk, and an open button when `onOpen` is given
// and the row succeeded.
class BatchResultsView : public QWidget {
    Q_OBJECT
public:
    explicit BatchResultsView(QWidget* parent = nullptr);
    void setResults(const QList<BatchOperationResult>& results, std::function<void(const QString&)> onShare,
                    std::function<void(int)> onOpen = {});
    // "Done: 3, errors: 1".
    static QString countLine(const QList<BatchOperationResult>& results);

private:
    QLabel* _counts;
    QVBoxLayout* _rows;
    QList<QWidget*> _rowWidgets;
};

} // namespace quillora

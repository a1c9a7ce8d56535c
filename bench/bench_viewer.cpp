// Time to first view of the viewer (screen built until its content view is
// up, decoding and extraction included) for a 50 MB text, a 24-megapixel
// JPEG, a 500-page PDF and a 50 MB XLSX, under the offscreen platform. Beside
// them the time until a long text is whole, and the core steps alone: decoding the JPEG at display size against at
// full size, rendering page 1 of the PDF, and reading the XLSX with and
// without the row limit (the ratio shows what stopping early saves).
// Fixtures are generated once in memory (about 400 MB at peak).

#include "core/platform/Random.h"
#include "features/viewer/XlsxReader.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

#include "support/ArchiveFixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTest>

using namespace quillora;

namespace {

// Decimal megabytes, so the fixtures and the MB counter use the same units as the sizes the
// benchmarks are named for.
constexpr qint64 kMB = 1000 * 1000;

const QByteArray& text50()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        out.reserve(50 * kMB + 100);
        // Lines are appended until the size reaches 50 * kMB, so the text overshoots by at most
        // one line, which the extra 100 bytes of reserve cover.
        for (int i = 0; out.size() < 50 * kMB; ++i)
            out += "line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy dog\n";
        return out;
    }();
    return bytes;
}

const QByteArray& jpeg24mp()
{
    static const QByteArray bytes = [] {
        // 6000 x 4000 pixels are the 24 megapixels the benchmark names.
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(image.rect(), gradient);
        // Coloured blocks over the gradient give the encoder edges to work on; blocks that reach
        // past the right or bottom edge are clipped by the painter.
        for (int i = 0; i < 400; ++i)
            painter.fillRect(QRect(i * 15, (i * 37) % 4000, 120, 80), QColor::fromHsv(i % 360, 200, 220));
        // Ending the painter finishes its drawing before the scan lines are changed directly.
        painter.end();
        // Grain, so the file is as large as a camera's rather than a smooth drawing's.
        QRandomGenerator random(3);
        // The seed of 3 fixes the grain, so every run encodes the same image; XOR with 0x1f1f1f
        // changes only the low five bits of each colour channel and leaves alpha alone.
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] ^= random.generate() & 0x1f1f1f;
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        // The encoded bytes at quality 90, not the QImage, are what the viewer and the decode
        // benchmarks receive.
        image.save(&buffer, "JPEG", 90);
        return out;
    }();
    return bytes;
}

const QByteArray& pdf500()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        for (int page = 1; page <= 500; ++page) {
            // The writer starts with one page, so a new page is opened only before pages 2 to 500.
            if (page > 1)
                writer.newPage();
            for (int line = 0; line < 40; ++line)
                painter.drawText(QPointF(300, 300 + line * 300),
                                 QStringLiteral("Page %1, line %2: a paragraph of ordinary report text").arg(page).arg(line));
        }
        return out;
    }();
    return bytes;
}

// A workbook of about 50 MB on disk: shared strings plus a deflated sheet
// of pseudo-random numbers that compress poorly, so the file is big.
const QByteArray& xlsx50()
{
    static const QByteArray bytes = [] {
        // 50000 shared strings; each row's first cell refers to one of them by index.
        QByteArray shared = "<sst>";
        for (int i = 0; i < 50000; ++i)
            shared += "<si><t>label " + QByteArray::number(i) + "</t></si>";
        shared += "</sst>";
        const QByteArray workbook =
            "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
        const QByteArray rels = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
        // A fixed seed gives the same workbook in every run.
        QRandomGenerator random(7);
        int row = 0;
        bool opened = false;
        bool closed = false;
        // Hands the sheet over in pieces of 2000 rows per call rather than as one array: the first
        // piece opens the sheet, the piece that reaches 520000 rows closes it, and any call after
        // that returns an empty array.
        const auto next = [&]() -> QByteArray {
            if (closed)
                return {};
            QByteArray piece;
            if (!opened) {
                piece = "<worksheet><sheetData>";
                opened = true;
            }
            for (int n = 0; n < 2000; ++n, ++row) {
                // row % 50000 keeps each shared-string index inside the 50000 strings written
                // above; the r attribute is 1-based.
                piece += "<row r=\"" + QByteArray::number(row + 1) + "\"><c t=\"s\"><v>"
                         + QByteArray::number(row % 50000) + "</v></c>";
                for (int c = 0; c < 12; ++c)
                    piece += "<c><v>" + QByteArray::number(random.generate64() % 100000000000ULL) + "</v></c>";
                piece += "</row>";
            }
            // 520000 is a multiple of 2000, so the closing tags arrive with the 260th piece.
            if (row >= 520000) {
                piece += "</sheetData></worksheet>";
                closed = true;
            }
            return piece;
        };
        return test::makeStreamedZip(QStringLiteral("xl/worksheets/sheet1.xml"), -1, next,
                                     {{QStringLiteral("xl/workbook.xml"), workbook},
                                      {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                                      {QStringLiteral("xl/sharedStrings.xml"), shared}});
    }();
    return bytes;
}

// Times one viewer from its construction until the expected view is up, optionally until the whole
// text has arrived, and then painted once. Each wait polls through the event loop for up to 120 s;
// a timeout or a different view ends the benchmark with an error.
void firstView(benchmark::State& state, const QByteArray& bytes, const char* extension,
               DecryptedFileViewer::View expected, bool whole = false)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        // The timer starts before the viewer exists, so decoding and extraction done during
        // construction are counted.
        timer.start();
        // Nothing is exported here: no folders, no dialogs.
        static SystemRandom random;
        DecryptedFileViewer viewer(DecryptedFileData::make(bytes, QString::fromLatin1(extension), QStringLiteral("f")),
                                   true, ViewerServices{KnownFolders{}, random, ViewerPrompts{}});
        viewer.resize(1200, 800);
        viewer.show();
        // qWaitFor keeps the event loop running, so work the viewer has queued goes on while it
        // waits.
        if (!QTest::qWaitFor([&] { return viewer.currentView() != DecryptedFileViewer::View::Loading; }, 120000)
            || viewer.currentView() != expected) {
            state.SkipWithError("the expected view did not come up");
            // Returning leaves the loop, as Google Benchmark expects after SkipWithError.
            return;
        }
        if (whole && !QTest::qWaitFor([&] { return viewer.textComplete(); }, 120000)) {
            state.SkipWithError("the whole text did not arrive");
            return;
        }
        // Paint once so the first page or screenful is really drawn.
        viewer.grab();
        // With UseManualTime only this span is reported; destroying the viewer at the end of the
        // iteration is not counted.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    // The fixture's size in the decimal megabytes of kMB.
    state.counters["MB"] = double(bytes.size()) / kMB;
}

void BM_FirstView_Text50MB(benchmark::State& state)
{
    firstView(state, text50(), ".txt", DecryptedFileViewer::View::Text);
}
// Until the whole text is scrollable (built off the GUI thread).
void BM_WholeText_Text50MB(benchmark::State& state)
{
    firstView(state, text50(), ".txt", DecryptedFileViewer::View::Text, true);
}
void BM_FirstView_Jpeg24MP(benchmark::State& state)
{
    firstView(state, jpeg24mp(), ".jpg", DecryptedFileViewer::View::Image);
}
void BM_FirstView_Pdf500Pages(benchmark::State& state)
{
    firstView(state, pdf500(), ".pdf", DecryptedFileViewer::View::Pdf);
}
void BM_FirstView_Xlsx50MB(benchmark::State& state)
{
    firstView(state, xlsx50(), ".xlsx", DecryptedFileViewer::View::Table);
}

// Decodes the shared JPEG from a fresh buffer each iteration, since a reader consumes its device.
// With scaled set, the header size is fitted into 2560 x 2560 keeping the aspect ratio: 6000 x
// 4000 becomes 2560 x 1706, about a fifth of the pixels.
void decodeJpeg(benchmark::State& state, bool scaled)
{
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(jpeg24mp());
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (scaled)
            reader.setScaledSize(reader.size().scaled(2560, 2560, Qt::KeepAspectRatio));
        benchmark::DoNotOptimize(reader.read());
    }
}
void BM_Core_JpegAtDisplaySize(benchmark::State& state)
{
    decodeJpeg(state, true);
}
void BM_Core_JpegAtFullSize(benchmark::State& state)
{
    // The limit is process-wide and in megabytes; a full 6000 x 4000 RGB32 decode needs about 96
    // MB, and the raised limit stays for every benchmark that runs after this one.
    QImageReader::setAllocationLimit(512);
    decodeJpeg(state, false);
}

void BM_Core_PdfPage1(benchmark::State& state)
{
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(pdf500());
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        // Loading from a device may finish asynchronously, so the status is polled before
        // rendering.
        document.load(&buffer);
        if (!QTest::qWaitFor([&] { return document.status() == QPdfDocument::Status::Ready; }, 60000)) {
            state.SkipWithError("not loaded");
            return;
        }
        // Page index 0 is page 1, rendered into an 1100 x 1420 image.
        benchmark::DoNotOptimize(document.render(0, QSize(1100, 1420)));
    }
}

void BM_Core_XlsxRowLimit(benchmark::State& state)
{
    // The row limit handed to the reader: 100 stops early, while 1 << 30 lies above the 520000
    // rows, so the whole sheet is read.
    const int rows = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(XlsxReader::readFirstSheet(xlsx50(), rows));
}

} // namespace

// Manual time: only the span measured inside firstView is reported.
BENCHMARK(BM_FirstView_Text50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeText_Text50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstView_Jpeg24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstView_Pdf500Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstView_Xlsx50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_JpegAtDisplaySize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_JpegAtFullSize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_PdfPage1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_XlsxRowLimit)->Arg(100)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Offscreen is the default, but a platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application exists before any benchmark builds widgets, and it takes Qt's own options
    // out of argv before Google Benchmark reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "core/crypto/Primitives.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/platform/WindowLauncher.h"

#include "support/Fakes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class TstSecondaryWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    QJsonObject launchAndReport(const SecondaryWindowRecord& record, QStringList* cmdline)
    {
        const QString report = _dir.filePath(QStringLiteral("report.json"));
        QFile::remove(report);
        qputenv("QUILLORA_TEST_RECORD_REPORT", QFile::encodeName(report));
        qputenv("QUILLORA_TEST_EXIT_AFTER_REPORT", "1");
        WindowLauncher launcher(qEnvironmentVariable("QUILLORA_GUI"));
        QProcess* process = launcher.launch(buildSecondaryWindowRecord(record));
        if (!process)
            return {};
        // The child is still starting (it cannot finish before it has read the
        // whole record), so its command line can be read now.
        QFile proc(QStringLiteral("/proc/%1/cmdline").arg(process->processId()));
        if (proc.open(QIODevice::ReadOnly)) {
            const QByteArray raw = proc.readAll();
            for (const QByteArray& part : raw.split('\0'))
                if (!part.isEmpty())
                    cmdline->append(QString::fromLocal8Bit(part));
        }
        process->waitForFinished(120000);
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void bigRecordTravelsOnStandardInput()
    {
        QVERIFY(!qEnvironmentVariable("QUILLORA_GUI").isEmpty());
        SecondaryWindowRecord record;
        test::SeededRandom random(7);
        record.data = random.bytes(5 * 1024 * 1024);
        record.fileName = QStringLiteral("secret-report-name");
        record.fileExtension = QStringLiteral(".pdf");

        QStringList cmdline;
        const QJsonObject report = launchAndReport(record, &cmdline);
        QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("viewer"));
        QCOMPARE(report.value(QStringLiteral("windowId")).toInt(), 1);
        QCOMPARE(report.value(QStringLiteral("bytes")).toInteger(), qint64(record.data.size()));
        QCOMPARE(report.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(crypto::sha256(record.data).toHex()));
        QCOMPARE(report.value(QStringLiteral("fileName")).toString(), record.fileName);

        // The command line carries the marker, never the content or its name.
        QCOMPARE(cmdline.mid(1), (QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("--stdin")}));
        QVERIFY(!cmdline.join(QLatin1Char(' ')).contains(record.fileName));
    }

    void textWindowRecord()
    {
        SecondaryWindowRecord record;
        record.mode = QStringLiteral("text_viewer");
        record.data = "hello";
        record.fileName = QStringLiteral("note");
        record.fileExtension = QStringLiteral(".txt");
        QStringList cmdline;
        const QJsonObject report = launchAndReport(record, &cmdline);
        QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("text_viewer"));
        QCOMPARE(report.value(QStringLiteral("bytes")).toInt(), 5);
    }
};

QTEST_GUILESS_MAIN(TstSecondaryWindow)
#include "tst_secondary_window.moc"

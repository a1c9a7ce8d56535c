#include "core/platform/Preferences.h"
#include "ui/SystemFilePicker.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

// Where the file chooser opens: Documents for files to protect, Downloads
// for containers, then wherever the user last chose a file of that kind.
class TstSystemFilePicker : public QObject {
    Q_OBJECT

private slots:
    void startFolder_data()
    {
        QTest::addColumn<QString>("remembered"); // relative to the root; "-" for nothing
        QTest::addColumn<bool>("downloadsExists");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("expected"); // relative to the root; "~" for home
        const int docs = int(PickFrom::documents);
        const int downloads = int(PickFrom::downloads);
        QTest::newRow("first time, a file") << "-" << true << docs << "Documents";
        QTest::newRow("first time, a container") << "-" << true << downloads << "Downloads";
        QTest::newRow("no Downloads folder") << "-" << false << downloads << "~";
        QTest::newRow("last folder used") << "work/letters" << true << docs << "work/letters";
        QTest::newRow("last folder gone") << "gone" << true << docs << "Documents";
    }

    void startFolder()
    {
        QFETCH(QString, remembered);
        QFETCH(bool, downloadsExists);
        QFETCH(int, from);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString r = root.path() + QLatin1Char('/');
        QDir().mkpath(r + QStringLiteral("Documents"));
        QDir().mkpath(r + QStringLiteral("work/letters"));
        if (downloadsExists)
            QDir().mkpath(r + QStringLiteral("Downloads"));
        InMemoryPreferences prefs;
        SystemFilePicker picker(prefs, KnownFolders{r + QStringLiteral("Documents"), r + QStringLiteral("Downloads"),
                                                    r + QStringLiteral("data"), r + QStringLiteral("tmp")});
        if (remembered != QLatin1String("-"))
            picker.remember(PickFrom(from), r + remembered + QStringLiteral("/chosen.txt"));
        QCOMPARE(picker.startFolder(PickFrom(from)), expected == QLatin1String("~") ? QDir::homePath() : r + expected);
    }

    // A container chosen from elsewhere does not move where files to protect are picked.
    void kindsRememberedApart()
    {
        QTemporaryDir root;
        const QString r = root.path() + QLatin1Char('/');
        for (const char* d : {"Documents", "Downloads", "mail"})
            QDir().mkpath(r + QString::fromLatin1(d));
        InMemoryPreferences prefs;
        SystemFilePicker picker(prefs, KnownFolders{r + QStringLiteral("Documents"), r + QStringLiteral("Downloads"),
                                                    r + QStringLiteral("data"), r + QStringLiteral("tmp")});
        picker.remember(PickFrom::downloads, r + QStringLiteral("mail/letter.simple"));
        QCOMPARE(picker.startFolder(PickFrom::downloads), r + QStringLiteral("mail"));
        QCOMPARE(picker.startFolder(PickFrom::documents), r + QStringLiteral("Documents"));
        // It is a setting: a new chooser over the same preferences knows it.
        SystemFilePicker again(prefs, KnownFolders{r + QStringLiteral("Documents"), r + QStringLiteral("Downloads"),
                                                   r + QStringLiteral("data"), r + QStringLiteral("tmp")});
        QCOMPARE(again.startFolder(PickFrom::downloads), r + QStringLiteral("mail"));
    }
};

QTEST_MAIN(TstSystemFilePicker)
#include "tst_system_file_picker.moc"

// The .deb that scripts/package.sh builds: its control fields and contents,
// checked with dpkg-deb by scripts/check-deb.sh. Building the package takes
// a full compile, so this test checks the one in dist/ when there is one.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestDebianPackage : public QObject {
    Q_OBJECT

private slots:
    void builtPackageHoldsWhatItShould()
    {
        QProcess arch;
        arch.start(QStringLiteral("dpkg-architecture"), {QStringLiteral("-qDEB_HOST_ARCH")});
        if (!arch.waitForFinished(60000) || arch.exitCode() != 0)
            QSKIP("dpkg-architecture is not installed");
        const QString deb = QStringLiteral(QUILLORA_SOURCE_DIR "/dist/quillora_" QUILLORA_VERSION "_%1.deb")
                                .arg(QString::fromLatin1(arch.readAllStandardOutput().trimmed()));
        if (!QFileInfo::exists(deb))
            QSKIP("no package built: scripts/package.sh builds it");
        QProcess check;
        check.start(QStringLiteral(QUILLORA_SOURCE_DIR "/scripts/check-deb.sh"), {deb});
        QVERIFY(check.waitForFinished(300000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }
};

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_debian_package.moc"

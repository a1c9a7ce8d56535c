// `cmake --install` lays out what the Debian package and any other
// distribution ship; the debian/ folder agrees with the build about the
// version and takes its library dependencies from shlibs.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// qFatal stops the whole run when a file can't be read, so a missing file fails loudly instead of
// being compared as empty text.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(f.readAll());
}

// rel must be relative to the source tree, with no leading slash.
QString source(const char* rel)
{
    return QStringLiteral(QUILLORA_SOURCE_DIR "/") + QLatin1String(rel);
}

} // namespace

// initTestCase installs once into a temporary prefix; every later test reads that tree or the
// source's debian folder.
class TestInstallTree : public QObject {
    Q_OBJECT

    QTemporaryDir _prefix;
    QStringList _files; // relative to the prefix

private slots:
    void initTestCase()
    {
        QVERIFY(_prefix.isValid());
        QProcess install;
        // cmake and the build folder are the ones fixed when the test was compiled; the install
        // has five minutes.
        install.start(QStringLiteral(QUILLORA_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(QUILLORA_BINARY_DIR), QStringLiteral("--prefix"),
                       _prefix.path()});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        // Only files are collected, so empty folders in the install tree go unnoticed.
        QDirIterator it(_prefix.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            _files << QDir(_prefix.path()).relativeFilePath(it.next());
        // Sorting makes the comparison below independent of the order QDirIterator walks the tree.
        _files.sort();
    }

    void installsWhatAUserNeeds()
    {
        // The list must stay in sorted order, and any extra installed file fails the comparison.
        const QStringList expected{
            QStringLiteral("bin/quillora"),
            QStringLiteral("bin/quillora-cli"),
            QStringLiteral("share/applications/quillora.desktop"),
            QStringLiteral("share/bash-completion/completions/quillora-cli"),
            QStringLiteral("share/doc/quillora/formats.md"),
            QStringLiteral("share/icons/hicolor/scalable/apps/quillora.svg"),
            QStringLiteral("share/man/man1/quillora-cli.1"),
            QStringLiteral("share/man/man1/quillora.1"),
            QStringLiteral("share/mime/packages/quillora.xml"),
        };
        QCOMPARE(_files, expected);
        for (const char* program : {"bin/quillora", "bin/quillora-cli"})
            QVERIFY(QFileInfo(_prefix.filePath(QLatin1String(program))).isExecutable());
    }

    void desktopEntryRunsTheInstalledProgram()
    {
        const QString entry = _prefix.filePath(QStringLiteral("share/applications/quillora.desktop"));
        // The newlines on both sides make this match a whole Exec line, and a leftover '@' would
        // mean a configure-style placeholder went unreplaced.
        QVERIFY(readText(entry).contains(QStringLiteral("\nExec=quillora %f\n")));
        QVERIFY(!readText(entry).contains(u'@'));
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY(validate.waitForFinished(60000));
        QCOMPARE(validate.exitCode(), 0);
        // Hints are suggestions; errors and warnings are not allowed.
        const QString report = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        QVERIFY2(!report.contains(QStringLiteral("error:")) && !report.contains(QStringLiteral("warning:")),
                 qPrintable(report));
    }

    void completionIsTheToolsOwn()
    {
        QProcess cli;
        cli.start(_prefix.filePath(QStringLiteral("bin/quillora-cli")), {QStringLiteral("--bash-completion")});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        // The completion the installed tool prints must equal the installed completion file byte
        // for byte.
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
                 readText(_prefix.filePath(QStringLiteral("share/bash-completion/completions/quillora-cli"))));
    }

    void installedToolKnowsItsVersion()
    {
        QProcess cli;
        cli.start(_prefix.filePath(QStringLiteral("bin/quillora-cli")), {QStringLiteral("--version")});
        QVERIFY(cli.waitForFinished(60000));
        // trimmed drops the trailing newline, and the expected text is assembled from the version
        // fixed at build time.
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).trimmed(),
                 QStringLiteral("quillora-cli " QUILLORA_VERSION));
    }

    void debianChangelogAgreesWithTheBuild()
    {
        // The changelog's first line starts "quillora (VERSION)", so the first two space-separated
        // words are the package and its version.
        const QString first = readText(source("debian/changelog")).section(u'\n', 0, 0);
        QCOMPARE(first.section(u' ', 0, 0), QStringLiteral("quillora"));
        QCOMPARE(first.section(u' ', 1, 1), QStringLiteral("(" QUILLORA_VERSION ")"));
        QCOMPARE(readText(source("debian/source/format")).trimmed(), QStringLiteral("3.0 (native)"));
    }

    void debianControlTakesLibrariesFromShlibs()
    {
        const QString control = readText(source("debian/control"));
        QVERIFY(control.contains(QStringLiteral("debhelper-compat (= 13)")));
        // The Depends field is the text between "\nDepends:" and "\nRecommends:"; if there is no
        // Recommends line, the rest of the file is taken.
        const QString depends = control.section(QStringLiteral("\nDepends:"), 1).section(QStringLiteral("\nRecommends:"), 0, 0);
        QVERIFY(depends.contains(QStringLiteral("${shlibs:Depends}")));
        QVERIFY(depends.contains(QStringLiteral("${misc:Depends}")));
        // Only plugins that Qt loads at run time are named by hand.
        static const QRegularExpression linked(QStringLiteral("\\b(libssl|libargon2|libarchive|libqt6(core|gui|widgets)6|libsecret)"));
        QVERIFY2(!linked.match(depends).hasMatch(), qPrintable(depends));
        const QString rules = readText(source("debian/rules"));
        QVERIFY(rules.contains(QStringLiteral("--buildsystem=cmake+ninja")));
        // Its build folder must not be the one the project's scripts use.
        QVERIFY(!rules.contains(QStringLiteral("--builddirectory=build")));
    }
};

QTEST_GUILESS_MAIN(TestInstallTree)
#include "tst_install_tree.moc"

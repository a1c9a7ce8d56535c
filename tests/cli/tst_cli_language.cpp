// quillora-cli speaks the language its environment names, like any
// command-line tool, and never the desktop program's stored choice.

#include "support/CliRunner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora::test;

namespace {

QString translation(const QString& language, const QString& key)
{
    // Reads the translation table of a language from the source tree. A missing table stops the
    // binary. A key missing from the table gives an empty string.
    QFile f(QStringLiteral(QUILLORA_SOURCE_DIR "/assets/translations/%1.json").arg(language));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no table for %s", qPrintable(language));
    return QJsonDocument::fromJson(f.readAll()).object().value(key).toString();
}

// Only the exit code and stderr are kept. stdout is read and discarded.
struct Run {
    int exitCode = -1;
    QString err;
};

Run cli(const QStringList& args, const QProcessEnvironment& env, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("QUILLORA_CLI"), args);
    // The input is written and stdin closed, so a command reading --password-stdin sees the
    // password followed by end of input.
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        qFatal("quillora-cli did not finish");
    p.readAllStandardOutput();
    // stderr is trimmed, so a trailing newline does not affect the comparison.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

} // namespace

class TestCliLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QString _unknown;

    QProcessEnvironment environment(const QString& lcAll, const QString& lcMessages, const QString& lang)
    {
        // Every variable is removed first, so the locale of the test's own environment never leaks
        // in. "<empty>" sets a variable to an empty string, and a null value leaves it unset.
        // LANGUAGE always stays unset, because its value here is a null QString.
        QProcessEnvironment env = throwawayHomeEnvironment(_home.filePath(QStringLiteral("home")));
        for (const auto& [name, value] : {std::pair{"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang},
                                          {"LANGUAGE", QString()}}) {
            env.remove(QLatin1String(name));
            if (value == QLatin1String("<empty>"))
                env.insert(QLatin1String(name), QString());
            else if (!value.isNull())
                env.insert(QLatin1String(name), value);
        }
        return env;
    }

private slots:
    void initTestCase()
    {
        // Bytes the tool does not recognise, so "inspect" always fails with its unknown-format
        // message. That message is the text whose language the rows check.
        _unknown = _home.filePath(QStringLiteral("notes.bin"));
        QFile f(_unknown);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("nothing this program wrote");
    }

    void languageOfTheEnvironment_data()
    {
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // A null QString, which environment() leaves unset.
        const QString unset;
        // Only the part before "_" picks the language, and the encoding after "." is ignored;
        // "de_DE.UTF-8" gives "de".
        QTest::newRow("LANG alone") << unset << unset << QStringLiteral("de_DE.UTF-8") << QStringLiteral("de");
        QTest::newRow("LANG English") << unset << unset << QStringLiteral("en_US.UTF-8") << QStringLiteral("en");
        QTest::newRow("LANG with modifier") << unset << unset << QStringLiteral("tr_TR.UTF-8@latin")
                                            << QStringLiteral("tr");
        // The rows below show the order: LC_ALL first, then LC_MESSAGES, then LANG.
        QTest::newRow("LC_MESSAGES over LANG") << unset << QStringLiteral("es_ES.UTF-8") << QStringLiteral("it_IT")
                                               << QStringLiteral("es");
        QTest::newRow("LC_ALL over both") << QStringLiteral("fr_FR.UTF-8") << QStringLiteral("es_ES")
                                          << QStringLiteral("it_IT") << QStringLiteral("fr");
        // An empty LC_ALL is skipped, so LC_MESSAGES decides and "pt_BR.UTF-8" gives "pt".
        QTest::newRow("empty LC_ALL is unset") << QStringLiteral("<empty>") << QStringLiteral("pt_BR.UTF-8")
                                               << QStringLiteral("de_DE") << QStringLiteral("pt");
        // A language without a table, and the C and POSIX locales, fall back to English.
        QTest::newRow("unknown language") << unset << unset << QStringLiteral("ja_JP.UTF-8") << QStringLiteral("en");
        QTest::newRow("C") << QStringLiteral("C") << unset << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("en");
        QTest::newRow("POSIX messages") << unset << QStringLiteral("POSIX") << QStringLiteral("ru_RU.UTF-8")
                                        << QStringLiteral("en");
        QTest::newRow("nothing set") << unset << unset << unset << QStringLiteral("en");
        QTest::newRow("Russian") << unset << unset << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("ru");
    }

    void languageOfTheEnvironment()
    {
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        const Run r = cli({QStringLiteral("inspect"), _unknown}, environment(lcAll, lcMessages, lang));
        QVERIFY(r.exitCode != 0);
        QString text = translation(expected, QStringLiteral("cli_inspect_unknown_format"));
        // The table's "{path}" placeholder is filled with the file's path, and the result must
        // equal stderr exactly.
        text.replace(QStringLiteral("{path}"), _unknown);
        QCOMPARE(r.err, text);
    }

    // The first thing a new user tries: a wrong password under an English locale.
    void wrongPasswordInEnglish()
    {
        const QString source = _home.filePath(QStringLiteral("note.txt"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a note");
        }
        const QProcessEnvironment env = environment(QString(), QString(), QStringLiteral("en_US.UTF-8"));
        QProcess encrypt;
        encrypt.setProcessEnvironment(env);
        // Encrypts with a known password, read from stdin. Without --json, the trimmed stdout is
        // used as the path of the new container.
        encrypt.start(qEnvironmentVariable("QUILLORA_CLI"),
                      {QStringLiteral("simple"), QStringLiteral("encrypt"), source, QStringLiteral("--out-dir"),
                       _home.path(), QStringLiteral("--password-stdin")});
        encrypt.write("right password\n");
        encrypt.closeWriteChannel();
        QVERIFY(encrypt.waitForFinished(120000));
        QCOMPARE(encrypt.exitCode(), 0);
        const QString container = QString::fromUtf8(encrypt.readAllStandardOutput()).trimmed();

        const Run r = cli({QStringLiteral("simple"), QStringLiteral("decrypt"), container, QStringLiteral("--digest"),
                           QStringLiteral("--password-stdin")},
                          env, "wrong password\n");
        // Exit code 2 is what this test expects for a wrong password, unlike the usage errors in
        // the help test, which exit with 1.
        QCOMPARE(r.exitCode, 2);
        // The sentence for a wrong password, not the cipher's own words.
        const QString english = translation(QStringLiteral("en"), QStringLiteral("error_wrong_password"));
        QVERIFY2(r.err.startsWith(english), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCliLanguage)
#include "tst_cli_language.moc"

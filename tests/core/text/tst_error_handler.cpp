#include "core/text/ErrorHandler.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"

#include <QtTest>

#include <stdexcept>

using namespace quillora;

class TstErrorHandler : public QObject {
    Q_OBJECT
private slots:
    void phraseTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("not found") << "Error: No such file or directory" << "error_file_not_found";
        QTest::newRow("access mixed case") << "ACCESS Denied by policy" << "error_permission_denied";
        QTest::newRow("disk") << "write failed: No space left on device" << "error_disk_full";
        QTest::newRow("too large") << "input too large" << "error_file_too_large";
        QTest::newRow("mac") << "MAC verification failed" << "error_wrong_password";
        QTest::newRow("security") << "Security check failed" << "security_warn_integrity_failed";
        QTest::newRow("damaged") << "header damaged" << "error_corrupted_file";
        QTest::newRow("key") << "key not found in store" << "error_key_not_found";
        QTest::newRow("earlier row wins") << "timeout while asking for permission" << "error_timeout";
        QTest::newRow("network") << "Connection refused" << "error_network";
        QTest::newRow("gps") << "GPS unavailable" << "error_location";
        QTest::newRow("permission") << "authorization required" << "error_permission_required";
        QTest::newRow("format") << "FormatException: unexpected token" << "error_invalid_format";
        QTest::newRow("memory") << "out of memory" << "error_memory";
        QTest::newRow("none") << "something odd" << "error_unexpected";
    }
    void phraseTable()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(ErrorHandler::keyForErrorText(text), key);
        QCOMPARE(ErrorHandler::getUserFriendlyError(std::runtime_error(text.toStdString())),
                 ErrorHandler::getUserFriendlyError(text));
    }

    void localizedErrorUsesItsKeyAndParams()
    {
        const LocalizedError plain(QStringLiteral("error_wrong_password"));
        QCOMPARE(ErrorHandler::getUserFriendlyError(plain), plain.message());
        const LocalizedError withParams(QStringLiteral("error_image_count_mismatch"),
                                        {{QStringLiteral("expected"), QStringLiteral("3")}});
        QCOMPARE(ErrorHandler::getUserFriendlyError(withParams), withParams.message());
        // The key, not a translated text, is what logs and what() carry.
        QCOMPARE(QString::fromUtf8(withParams.what()), QStringLiteral("error_image_count_mismatch"));
    }

    void failingListenerDoesNotStopTheOthers()
    {
        auto& logger = ErrorLogger::instance();
        QStringList seen;
        const int a = logger.addErrorListener([](const ErrorEvent&) { throw std::runtime_error("boom"); });
        const int b = logger.addErrorListener([&](const ErrorEvent& e) { seen << e.tag + QLatin1Char('|') + e.context; });
        const int c = logger.addLogListener([&](const LogEvent& e) { seen << e.tag + QLatin1Char('|') + e.level; });
        logger.logError(QStringLiteral("combined_decrypt_decompress"), QStringLiteral("bad data"), QStringLiteral("algorithm=gzip"));
        logger.log(QStringLiteral("opened"));
        logger.removeListener(a);
        logger.removeListener(b);
        logger.removeListener(c);
        logger.log(QStringLiteral("nobody hears this"));
        QCOMPARE(seen, (QStringList{QStringLiteral("combined_decrypt_decompress|algorithm=gzip"), QStringLiteral("CombinedDecrypt|INFO")}));
        const ErrorEvent e{QStringLiteral("t"), QStringLiteral("e"), QString(), QString(), QDateTime::currentDateTime()};
        QVERIFY(QString::fromStdString(e.toJson()).startsWith(QStringLiteral("{\"tag\":\"t\",\"error\":\"e\",\"stackTrace\":\"\",\"context\":\"\",\"timestamp\":")));
    }
};

QTEST_GUILESS_MAIN(TstErrorHandler)
#include "tst_error_handler.moc"

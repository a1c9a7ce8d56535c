/*
 * Checks how ErrorHandler turns a LocalizedError into a sentence shown to the user, how a wrapping
 * error keeps its cause and category, and how ErrorLogger hands events to its listeners. Most
 * cases build their error by throwing an inner error and calling a LocalizedError::wrapping
 * factory inside the catch block, so the wrapper takes the exception being handled as its cause.
 * Rows carry errors as shared pointers to const, and each row fixes both the reason key and the
 * sentence key. English is loaded once before any case so that sentences resolve to text.
 */
#include "core/text/ErrorHandler.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"

#include <QtTest>

#include <memory>
#include <new>
#include <stdexcept>

using namespace quillora;

namespace {

// Throws `inner`, wraps it with `wrap` inside the handler and returns the result.
template <typename Wrap>
LocalizedError wrapped(const LocalizedError& inner, Wrap wrap)
{
    try {
        throw inner;
    } catch (...) {
        // wrap() must run inside the catch block, because the wrapper reads its cause from the
        // exception being handled; calling it after the block would leave no cause to take.
        return wrap();
    }
}

// The row is copied into a shared pointer to const so that QTest can carry it through the
// SharedError metatype declared below.
std::shared_ptr<const LocalizedError> share(const LocalizedError& e)
{
    return std::make_shared<LocalizedError>(e);
}

// Wraps an exception that is not a LocalizedError in the same way, so that a cause from outside
// the library can be checked.
template <typename Exception>
LocalizedError wrappedForeign(const Exception& inner)
{
    try {
        throw inner;
    } catch (...) {
        return LocalizedError::wrapping(QStringLiteral("svc_compression_decompress_failed"));
    }
}

} // namespace

using SharedError = std::shared_ptr<const LocalizedError>;
// QFETCH can only read a column whose type is a registered metatype.
Q_DECLARE_METATYPE(SharedError)

class TstErrorHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The check that no shown text contains "svc_" depends on the keys resolving against a
        // loaded table.
        AppLocalizationsService::instance().initialize(QStringLiteral("en"));
    }

    // The sentence follows the category and the key of the reason; wrappers
    // that only add context never decide it.
    void sentenceByCategoryAndReason_data()
    {
        QTest::addColumn<SharedError>("shared");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("reason");

        // A Refused wrapper around an authentication refusal: the reason is the wrapper's own key,
        // while the sentence is the wrong-password one. The next row wraps it again with no
        // category and still gets that sentence, so a context wrapper takes over its cause's
        // result.
        const auto refusedBox = wrapped(LocalizedError::refused(QStringLiteral("svc_crypto_authentication_failed")), [] {
            return LocalizedError::wrapping(ErrorCategory::Refused, QStringLiteral("svc_aes_data_decryption_failed"));
        });
        QTest::newRow("box refused: wrong password")
            << share(refusedBox) << "error_wrong_password" << "svc_aes_data_decryption_failed";
        QTest::newRow("wrong password under a context wrapper")
            << share(wrapped(refusedBox,
                             [] { return LocalizedError::wrapping(QStringLiteral("svc_feat_file_decrypt_failed")); }))
            << "error_wrong_password" << "svc_aes_data_decryption_failed";
        // Same inner refusal, but here the wrapper says Damaged. The wrapper's category wins over
        // the cause's, giving the corrupted-file sentence.
        QTest::newRow("box not opened by a proven key: damage")
            << share(wrapped(LocalizedError::refused(QStringLiteral("svc_crypto_authentication_failed")), [] {
                   return LocalizedError::wrapping(ErrorCategory::Damaged, QStringLiteral("svc_aes_data_decryption_failed"));
               }))
            << "error_corrupted_file" << "svc_aes_data_decryption_failed";
        // A refusal that has values uses its own key as its sentence, so the text shown is its own
        // message with the values filled in.
        QTest::newRow("refusal keeps its own sentence")
            << share(LocalizedError::refused(QStringLiteral("svc_feat_time_file_locked"),
                                             {{QStringLiteral("time"), QStringLiteral("noon")}}))
            << "svc_feat_time_file_locked" << "svc_feat_time_file_locked";
        // Built with the plain constructor rather than a category factory, and it still maps to
        // its own key.
        QTest::newRow("transitional refusal with values")
            << share(LocalizedError(QStringLiteral("error_image_count_mismatch"),
                                    {{QStringLiteral("expected"), QStringLiteral("3")},
                                     {QStringLiteral("actual"), QStringLiteral("2")}}))
            << "error_image_count_mismatch" << "error_image_count_mismatch";
        QTest::newRow("damage")
            << share(LocalizedError::damaged(QStringLiteral("svc_feat_simple_corrupted_data_insufficient")))
            << "error_corrupted_file" << "svc_feat_simple_corrupted_data_insufficient";
        QTest::newRow("damage under a context wrapper")
            << share(wrapped(LocalizedError::damaged(QStringLiteral("svc_streaming_truncated")),
                             [] { return LocalizedError::wrapping(QStringLiteral("svc_feat_file_decrypt_failed")); }))
            << "error_corrupted_file" << "svc_streaming_truncated";
        QTest::newRow("not our format")
            << share(LocalizedError::damaged(QStringLiteral("svc_feat_simple_unsupported_format"),
                                             {{QStringLiteral("format"), QStringLiteral("PK")}}))
            << "error_invalid_format" << "svc_feat_simple_unsupported_format";
        // Each I/O key that has a general sentence maps to it; the "other I/O" row shows that an
        // unmapped I/O key falls back to its own sentence.
        QTest::newRow("missing file")
            << share(LocalizedError::io(QStringLiteral("svc_io_file_not_found"), {{QStringLiteral("path"), QStringLiteral("/x")}}))
            << "error_file_not_found" << "svc_io_file_not_found";
        QTest::newRow("access denied") << share(LocalizedError::io(QStringLiteral("svc_io_access_denied")))
                                       << "error_permission_denied" << "svc_io_access_denied";
        QTest::newRow("disk full") << share(LocalizedError::io(QStringLiteral("svc_io_disk_full"))) << "error_disk_full"
                                   << "svc_io_disk_full";
        QTest::newRow("timeout") << share(LocalizedError::io(QStringLiteral("svc_http_timeout"))) << "error_timeout"
                                 << "svc_http_timeout";
        QTest::newRow("network") << share(LocalizedError::io(QStringLiteral("svc_http_failed"))) << "error_network"
                                 << "svc_http_failed";
        QTest::newRow("location") << share(LocalizedError::io(QStringLiteral("svc_location_unavailable"))) << "error_location"
                                  << "svc_location_unavailable";
        QTest::newRow("other I/O keeps its own sentence")
            << share(LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), QStringLiteral("/x")}}))
            << "svc_io_no_free_name" << "svc_io_no_free_name";
        QTest::newRow("usage keeps its own sentence")
            << share(LocalizedError::usage(QStringLiteral("svc_feat_geo_radius_out_of_range"))) << "svc_feat_geo_radius_out_of_range"
            << "svc_feat_geo_radius_out_of_range";
        // For Usage, the reason is the wrapper's key but the sentence is the inner cause's key.
        // This differs from the Refused and Damaged wrappers above, whose sentence follows the
        // category.
        QTest::newRow("usage under a wrapper reads as its cause")
            << share(wrapped(LocalizedError::usage(QStringLiteral("svc_aes_encryption_input_data_empty")), [] {
                   return LocalizedError::wrapping(ErrorCategory::Usage, QStringLiteral("svc_aes_data_encryption_failed"));
               }))
            << "svc_aes_encryption_input_data_empty" << "svc_aes_data_encryption_failed";
        QTest::newRow("internal") << share(LocalizedError::internal(QStringLiteral("svc_crypto_invalid_key_length")))
                                  << "error_unexpected" << "svc_crypto_invalid_key_length";
        // A foreign cause replaces even the reason: the wrapper key
        // svc_compression_decompress_failed is not reported. A runtime_error gives
        // error_unexpected and a bad_alloc gives error_memory.
        QTest::newRow("foreign cause") << share(wrappedForeign(std::runtime_error("zlib says no"))) << "error_unexpected"
                                       << "error_unexpected";
        QTest::newRow("exhausted memory as cause") << share(wrappedForeign(std::bad_alloc())) << "error_memory"
                                                   << "error_memory";
    }
    void sentenceByCategoryAndReason()
    {
        QFETCH(SharedError, shared);
        const LocalizedError& error = *shared;
        QFETCH(QString, sentence);
        QFETCH(QString, reason);
        // sentenceFor and getUserFriendlyError are both compared against the row, so the two entry
        // points cannot drift apart.
        QCOMPARE(error.reason().key(), reason);
        QCOMPARE(ErrorHandler::sentenceFor(error).key, sentence);
        const Sentence expected = ErrorHandler::sentenceFor(error);
        QCOMPARE(ErrorHandler::getUserFriendlyError(error), expected.text());
        QVERIFY(!ErrorHandler::getUserFriendlyError(error).contains(QStringLiteral("svc_")));
    }

    void ownSentencesKeepTheirValues()
    {
        const auto locked = LocalizedError::refused(QStringLiteral("svc_feat_time_file_locked"),
                                                    {{QStringLiteral("time"), QStringLiteral("2031-01-01 12:00")}});
        // When the sentence is the error's own key, the friendly text is exactly message(), with
        // its values substituted.
        QCOMPARE(ErrorHandler::getUserFriendlyError(locked), locked.message());
        QVERIFY(locked.message().contains(QStringLiteral("2031-01-01 12:00")));
    }

    void otherExceptions()
    {
        // The what() text of a standard exception is never shown; any runtime_error maps to the
        // generic sentence.
        QCOMPARE(ErrorHandler::getUserFriendlyError(std::runtime_error("No such file or directory")),
                 L::get(QStringLiteral("error_unexpected")));
        QCOMPARE(ErrorHandler::getUserFriendlyError(std::bad_alloc()), L::get(QStringLiteral("error_memory")));
    }

    // The cause travels as key and values; its text appears only when shown,
    // in the language of that moment.
    void causeIsTranslatedWhenShown()
    {
        // The wrapper names no category, so it takes Damaged from its cause. params() stays empty
        // because the cause is kept as a key and is formatted into the wrapper's {error}
        // placeholder only when message() is called.
        const auto outer = wrapped(LocalizedError::damaged(QStringLiteral("svc_compression_truncated_stream")), [] {
            return LocalizedError::wrapping(QStringLiteral("svc_compression_decompress_failed"));
        });
        QCOMPARE(outer.category(), ErrorCategory::Damaged);
        QVERIFY(outer.params().isEmpty());
        QCOMPARE(outer.cause()->key(), QStringLiteral("svc_compression_truncated_stream"));
        QCOMPARE(outer.message(), L::fmt(QStringLiteral("svc_compression_decompress_failed"),
                                         {{QStringLiteral("error"), L::get(QStringLiteral("svc_compression_truncated_stream"))}}));
        // The chain holds the wrapper and its cause.
        QCOMPARE(outer.chain().size(), 2);
        // A copy keeps the cause.
        const LocalizedError copy = outer;
        QCOMPARE(copy.cause()->key(), outer.cause()->key());
        // The key, not a translated text, is what logs and what() carry.
        QCOMPARE(QString::fromUtf8(outer.what()), QStringLiteral("svc_compression_decompress_failed"));
    }

    void failingListenerDoesNotStopTheOthers()
    {
        auto& logger = ErrorLogger::instance();
        QStringList seen;
        // Listener a throws on every error event; the expected list below shows that b and c are
        // still reached.
        const int a = logger.addErrorListener([](const ErrorEvent&) { throw std::runtime_error("boom"); });
        const int b = logger.addErrorListener([&](const ErrorEvent& e) { seen << e.tag + QLatin1Char('|') + e.context; });
        const int c = logger.addLogListener([&](const LogEvent& e) { seen << e.tag + QLatin1Char('|') + e.level; });
        logger.logError(QStringLiteral("combined_decrypt_decompress"), QStringLiteral("bad data"), QStringLiteral("algorithm=gzip"));
        // For a plain log() call, the log listener receives "CombinedDecrypt" as the tag and
        // "INFO" as the level, as the expected list fixes.
        logger.log(QStringLiteral("opened"));
        logger.removeListener(a);
        logger.removeListener(b);
        logger.removeListener(c);
        // This runs after all three listeners are removed, so it adds nothing and seen holds
        // exactly two entries.
        logger.log(QStringLiteral("nobody hears this"));
        QCOMPARE(seen, (QStringList{QStringLiteral("combined_decrypt_decompress|algorithm=gzip"), QStringLiteral("CombinedDecrypt|INFO")}));
        const ErrorEvent e{QStringLiteral("t"), QStringLiteral("e"), QString(), QString(), QDateTime::currentDateTime()};
        // toJson keeps the field order tag, error, stackTrace, context, timestamp and writes empty
        // fields as "". Only the prefix is compared because the timestamp changes from run to run.
        QVERIFY(QString::fromStdString(e.toJson()).startsWith(QStringLiteral("{\"tag\":\"t\",\"error\":\"e\",\"stackTrace\":\"\",\"context\":\"\",\"timestamp\":")));
    }
};

QTEST_GUILESS_MAIN(TstErrorHandler)
#include "tst_error_handler.moc"

// The ".enc", ".timeenc" and ".geo_encrypted" readers: fixtures from the test
// writer, the header tables, the wrapped errors, output names and the
// "EXT:" traversal table, plus TimeService over a loopback SNTP server.

#include "features/simple/SimpleTestKit.h"
#include "support/FakeConnectivity.h"
#include "support/FakePosition.h"
#include "support/FakeSntpServer.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"

#include "core/trust/GeoDistance.h"
#include "core/trust/SntpClient.h"
#include "core/trust/TimeService.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/TimeDecryptionLogic.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quillora;
using namespace quillora::test;
namespace lw = quillora::test::legacy;

namespace {

// Passes the password rules the ".enc" reader applies first.
const QString kPassword = QStringLiteral("Str0ng&Secret");
// A point in time the tests use as the unlock moment, with trusted-time fakes set just before, at
// or after it.
const qint64 kUnlockMs = 1'800'000'000'000;

// Collects the key of every error in the chain in the order chain() gives them; the tables below
// expect the outer wrapping key first.
QStringList chainKeys(const LocalizedError& e)
{
    QStringList keys;
    for (const LocalizedError* inner : e.chain())
        keys << inner->key();
    return keys;
}

// Empty when f throws nothing; exceptions that are not LocalizedError go on up to QTest.
template <typename F>
QStringList errorKeys(F&& f)
{
    try {
        f();
    } catch (const LocalizedError& e) {
        return chainKeys(e);
    }
    return {};
}

// UTC, so the comparisons with the service's QDateTime do not depend on the local time zone.
QDateTime atMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

class TestLegacyReaders : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // A fixed seed makes the salts and nonces, and so the fixtures, the same on every run.
    SeededRandom _random{21};
    // The writer and every reader take the same cheap Argon2 parameters; with different ones a key
    // derived from the right password would not match.
    AESService _aes{_random, cheapArgon2()};

    QString path(const QString& name) const { return _dir.filePath(name); }
    // out is an output folder; nullopt makes the logic write next to the input file.
    FileEncryptionLogic encLogic(std::optional<QString> out = std::nullopt)
    {
        return FileEncryptionLogic(_random, std::move(out), cheapArgon2());
    }

private slots:
    // Runs before every test function, so each entries() comparison starts from an empty folder.
    void init()
    {
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    // ---- .enc ---------------------------------------------------------------

    void encOnePieceReplacesSameName()
    {
        const QByteArray plain = patternBytes(4000);
        writeFile(path("report.enc"), lw::encOnePiece(_aes, kPassword, plain, ".pdf"));
        // A plaintext file already sitting under the output name is replaced, not renamed aside as
        // in neverReplacesTheContainer.
        writeFile(path("report.pdf"), "older");
        auto logic = encLogic();
        QCOMPARE(logic.decryptFile(path("report.enc"), kPassword), path("report.pdf"));
        QCOMPARE(readFile(path("report.pdf")), plain);
        QCOMPARE(entries(_dir.path()), QStringList({"report.enc", "report.pdf"}));

        const quillora::legacy::Digest digest = logic.decryptFileToDigest(path("report.enc"), kPassword);
        QCOMPARE(digest.sha256, crypto::sha256(plain));
        QCOMPARE(digest.size, plain.size());
        QCOMPARE(digest.fileExtension, QStringLiteral(".pdf"));
        // fileName is the container's base name without the ".enc".
        QCOMPARE(digest.fileName, QStringLiteral("report"));
    }

    // Streamed files go through the same reader, in both header layouts, and
    // keep the header's extension.
    void encStreamedBothLayouts_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("salt last, empty line") << int(lw::StreamHeader::SaltLastThenBlankLine);
        QTest::newRow("salt before STREAMED") << int(lw::StreamHeader::SaltBeforeStreamed);
    }

    void encStreamedBothLayouts()
    {
        QFETCH(int, layout);
        // 70000 bytes in chunks of 16384 give four full chunks and one of 4464 bytes, so the last
        // chunk is short.
        const QByteArray plain = patternBytes(70000);
        writeFile(path("movie.enc"), lw::encStreamed(_aes, kPassword, plain, ".mp4", 16384, lw::StreamHeader(layout)));
        // The folder "out" does not exist after init(), and the output still ends up inside it.
        const QString out = encLogic(path("out")).decryptFile(path("movie.enc"), kPassword);
        QCOMPARE(out, path("out/movie.mp4"));
        QCOMPARE(readFile(out), plain);
    }

    void encFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("keys");

        const QString fail = QStringLiteral("svc_feat_file_decrypt_failed");
        const QByteArray good = lw::encOnePiece(_aes, kPassword, "some text of the file", ".txt");
        // The part after the second line feed, that is, everything behind the EXT and SALT lines,
        // so the rows can pair the same body with changed headers.
        const QByteArray box = good.mid(good.indexOf('\n', good.indexOf('\n') + 1) + 1);
        const QString aes = QStringLiteral("svc_aes_data_decryption_failed");
        const QString tag = QStringLiteral("svc_crypto_authentication_failed");
        QTest::newRow("wrong password") << good << "Wr0ng&Secret" << QStringList{fail, aes, tag};
        QByteArray flipped = good;
        // Flipping the lowest bit of the last byte breaks the authentication tag, so the
        // decryption fails while the header still parses.
        flipped[flipped.size() - 1] = char(flipped.back() ^ 1);
        QTest::newRow("damaged box") << flipped << kPassword << QStringList{fail, aes, tag};
        QTest::newRow("no SALT line") << "EXT:.txt\n" + box << kPassword << QStringList{fail, "svc_feat_file_decrypt_salt_not_found"};
        QTest::newRow("empty SALT value") << "EXT:.txt\nSALT: \n" + box << kPassword << QStringList{fail, "svc_feat_file_decrypt_salt_not_found"};
        QTest::newRow("SALT not base64") << "EXT:.txt\nSALT:%%%%\n" + box << kPassword << QStringList{fail, "svc_codec_base64_invalid"};
        QTest::newRow("line 1 not EXT") << "SALT:AAAA\nEXT:.txt\n" + box << kPassword << QStringList{fail};
        // The body is 21 bytes of plaintext plus 28 bytes of overhead, 49 in all; dropping 26
        // leaves 23, which is below 28.
        QTest::newRow("body under 28 bytes") << good.left(good.size() - 21 - 5) << kPassword
                                             << QStringList{fail, "svc_feat_file_invalid_encrypted_data_length"};
        // The checks that run first report fixed texts under the same key.
        QTest::newRow("weak password") << good << "password" << QStringList{fail};
        // 80 bytes with no line feed, so not even the first header line can be found.
        QTest::newRow("no line feed") << QByteArray(80, 'x') << kPassword << QStringList{fail};
    }

    void encFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        QFETCH(QStringList, keys);
        writeFile(path("f.enc"), bytes);
        writeFile(path("f.txt"), "untouched");
        auto logic = encLogic();
        // The file-writing path and the digest path must fail with the same key chain.
        QCOMPARE(errorKeys([&] { logic.decryptFile(path("f.enc"), password); }), keys);
        QCOMPARE(errorKeys([&] { logic.decryptFileToDigest(path("f.enc"), password); }), keys);
        // A failure neither overwrites an existing file under the output name nor leaves any file
        // of its own.
        QCOMPARE(readFile(path("f.txt")), QByteArray("untouched"));
        QCOMPARE(entries(_dir.path()), QStringList({"f.enc", "f.txt"}));
    }

    // A tampered chunk after a good one and a cut stream: no output at all.
    void encStreamedDamage()
    {
        const QByteArray plain = patternBytes(3000);
        // Three chunks of 1000 bytes, each stored as 4 + 28 + 1000 = 1032 bytes.
        const QByteArray file = lw::encStreamed(_aes, kPassword, plain, ".bin", 1000);
        // The header length, that is, the offset of the first chunk, found by subtracting the
        // three stored chunks from the file size.
        const qsizetype chunksAt = file.size() - (3 * (4 + 28) + 3000);
        QByteArray tampered = file;
        // Byte 100 of the second chunk, so the first chunk decrypts fine before the failure.
        tampered[chunksAt + 1032 + 100] = char(tampered[chunksAt + 1032 + 100] ^ 4);
        writeFile(path("t.enc"), tampered);
        auto logic = encLogic();
        QCOMPARE(errorKeys([&] { logic.decryptFile(path("t.enc"), kPassword); }),
                 QStringList({"svc_feat_file_decrypt_failed", "svc_streaming_failed_to_decrypt_chunk",
                              "svc_aes_data_decryption_failed", "svc_crypto_authentication_failed"}));
        // Keeps the header and two whole chunks, so the stream ends early.
        writeFile(path("c.enc"), file.left(chunksAt + 2 * 1032));
        QCOMPARE(errorKeys([&] { logic.decryptFile(path("c.enc"), kPassword); }),
                 QStringList({"svc_feat_file_decrypt_failed", "svc_streaming_truncated"}));
        // Neither failure left a plaintext file behind, not even one holding the first good chunk.
        QCOMPARE(entries(_dir.path()), QStringList({"c.enc", "t.enc"}));
    }

    // "EXT:" comes from inside the file: whatever it says, the output stays one
    // name in the target folder, with a safe extension or none.
    void extTraversal_data()
    {
        QTest::addColumn<QByteArray>("ext");
        QTest::addColumn<QString>("expected");
        // The rows show the rule: blanks and CR are trimmed and the result is lower-cased, then
        // one leading dot followed by at most 12 ASCII letters is kept; anything else (separators,
        // a second dot, spaces, NUL, non-ASCII) drops the extension.
        QTest::newRow("plain") << QByteArray(".pdf") << "doc.pdf";
        QTest::newRow("upper case") << QByteArray(".PDF") << "doc.pdf";
        QTest::newRow("parent folders") << QByteArray("/../../evil.sh") << "doc";
        QTest::newRow("dot-dot") << QByteArray("..") << "doc";
        QTest::newRow("dot slash") << QByteArray("./x") << "doc";
        QTest::newRow("absolute path") << QByteArray("/etc/passwd") << "doc";
        QTest::newRow("separator after dot") << QByteArray("./../../x") << "doc";
        QTest::newRow("backslashes") << QByteArray(".\\..\\x") << "doc";
        QTest::newRow("double extension") << QByteArray(".tar.gz") << "doc";
        QTest::newRow("no dot") << QByteArray("pdf") << "doc";
        QTest::newRow("empty") << QByteArray("") << "doc";
        QTest::newRow("thirteen letters") << QByteArray(".abcdefghijklm") << "doc";
        QTest::newRow("twelve letters") << QByteArray(".abcdefghijkl") << "doc.abcdefghijkl";
        QTest::newRow("space inside") << QByteArray(".p df") << "doc";
        QTest::newRow("blanks around") << QByteArray("  .txt \t") << "doc.txt";
        QTest::newRow("carriage return") << QByteArray(".txt\r") << "doc.txt";
        QTest::newRow("NUL byte") << QByteArray(".t\0xt", 5) << "doc";
        QTest::newRow("non-ASCII") << QByteArray(".p\xc3\xa4" "f") << "doc";
    }

    void extTraversal()
    {
        QFETCH(QByteArray, ext);
        QFETCH(QString, expected);
        QDir().mkpath(path("in/deep"));
        const QByteArray plain("plaintext");
        // A key and its SALT line from the password, so the file can be built by hand with any EXT
        // bytes at all.
        const lw::DerivedKey k = lw::deriveKey(_aes, kPassword);
        // One piece and streamed take the value through the same rule.
        writeFile(path("in/deep/doc.enc"), "EXT:" + ext + "\n" + k.saltLine() + "\n" + _aes.encryptToFlat(plain, k.key));
        const QString one = encLogic().decryptFile(path("in/deep/doc.enc"), kPassword);
        QCOMPARE(one, path("in/deep/") + expected);
        QCOMPARE(readFile(one), plain);
        QFile::remove(one);

        // The header ends with an empty line; SIZE:9 matches the 9 bytes of "plaintext".
        QByteArray streamed = lw::lines({"EXT:" + ext, "SIZE:9", "STREAMED:true", k.saltLine(), ""})
                              + lw::streamChunk(_aes, k.key, plain);
        writeFile(path("in/deep/doc.enc"), streamed);
        const QString two = encLogic().decryptFile(path("in/deep/doc.enc"), kPassword);
        QCOMPARE(two, path("in/deep/") + expected);
        // Only the container and one output remain in in/deep, and nothing was written in the
        // parent folders.
        QStringList names{"doc.enc", expected};
        names.sort();
        QCOMPARE(entries(path("in/deep")), names);
        QCOMPARE(entries(_dir.path()), QStringList({"in"}));
        QCOMPARE(entries(path("in")), QStringList({"deep"}));
    }

    // A header naming the container's own extension must not turn the
    // encrypted file into its plaintext.
    void neverReplacesTheContainer()
    {
        writeFile(path("x.enc"), lw::encOnePiece(_aes, kPassword, "inner", ".enc"));
        const QByteArray container = readFile(path("x.enc"));
        // The header names ".enc", so the plain output name would be the container itself; the
        // output gets the suffix _1 instead.
        QCOMPARE(encLogic().decryptFile(path("x.enc"), kPassword), path("x_1.enc"));
        QCOMPARE(readFile(path("x.enc")), container);
        QCOMPARE(readFile(path("x_1.enc")), QByteArray("inner"));
    }

    // ---- .timeenc -------------------------------------------------------------

    // The header table: EXT then T lines; the body never begins with "T".
    void timeencHeaderTable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("unlockKeyOrMs"); // readUnlockTime: ms, or the error key
        // No row has a salt line, so a file that gets past the header and the unlock check still
        // fails because its key is unknown.
        QTest::addColumn<QString>("decryptKey");    // decryptFile once unlocked (no salt)

        // The body begins with "N", not "T", so it cannot be taken for another header line; its 41
        // bytes are at least 28.
        const QByteArray body = QByteArray("N") + QByteArray(40, 'b');
        const QString unknown = QStringLiteral("svc_feat_legacy_key_unknown");
        QTest::newRow("EXT, TIME, TIME not a number") << lw::lines({"EXT:.txt", "TIME:1800000000000", "TIME:soon"}) + body
                                                      << "1800000000000" << unknown;
        // EXT must be the first line; a file whose TIME comes first still yields its unlock time
        // but cannot be decrypted.
        QTest::newRow("TIME first, then EXT") << lw::lines({"TIME:1800000000000", "EXT:.txt"}) + body
                                              << "1800000000000" << "file_extension_not_found";
        // Blanks around the number are trimmed, and "TIME:x" after it does not reset the value.
        QTest::newRow("the last TIME that parses counts") << lw::lines({"EXT:.txt", "TIME:1", "TIME: 1700000000000 ", "TIME:x"}) + body
                                                          << "1700000000000" << unknown;
        QTest::newRow("other T lines are read past") << lw::lines({"EXT:.txt", "TAG:a", "TIME:1700000000000", "TZ:UTC"}) + body
                                                     << "1700000000000" << unknown;
        QTest::newRow("no TIME line") << lw::lines({"EXT:.txt", "TAG:a"}) + body << "unlock_time_not_found" << "unlock_time_not_found";
        // A negative time is still a number and, being in the past, unlocks.
        QTest::newRow("negative time") << lw::lines({"EXT:.txt", "TIME:-5"}) + body << "-5" << unknown;
        QTest::newRow("body begins with T and has no line feed")
            << lw::lines({"EXT:.txt", "TIME:1700000000000"}) + "T" + QByteArray(40, 'b')
            << "svc_feat_file_invalid_format_header_missing" << "invalid_file_format_header_not_found";
        // "Tbbb…" is read as one more header line, so the body is only the 20 'c' bytes, which are
        // too short.
        QTest::newRow("body begins with T, header runs into it")
            << lw::lines({"EXT:.txt", "TIME:1700000000000"}) + "T" + QByteArray(10, 'b') + "\n" + QByteArray(20, 'c')
            << "1700000000000" << "invalid_encrypted_data";
        // The single line feed is the last byte, so no body follows the header.
        QTest::newRow("last byte is the only line feed") << QByteArray("EXT:.txt") + QByteArray(30, 'z') + "\n"
                                                         << "svc_feat_file_invalid_format_header_missing"
                                                         << "invalid_file_format_header_not_found";
        QTest::newRow("body shorter than 28") << lw::lines({"EXT:.txt", "TIME:1"}) + QByteArray(27, 'b')
                                              << "1" << "invalid_encrypted_data";
    }

    void timeencHeaderTable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, unlockKeyOrMs);
        QFETCH(QString, decryptKey);
        writeFile(path("h.timeenc"), bytes);
        // Far later than every TIME in the table, so no row is held back by the lock.
        FakeTrustedTime trusted(FakeTrustedTime::trusted(atMs(4'000'000'000'000)));
        TimeDecryptionLogic logic(_random, trusted, std::nullopt, cheapArgon2());
        bool isNumber = false;
        // The column holds either the unlock time or an error key; whatever parses as a number,
        // "-5" included, is the time.
        const qint64 ms = unlockKeyOrMs.toLongLong(&isNumber);
        if (isNumber)
            QCOMPARE(logic.readUnlockTime(path("h.timeenc")), ms);
        else
            QCOMPARE(errorKey([&] { logic.readUnlockTime(path("h.timeenc")); }), unlockKeyOrMs);
        QCOMPARE(errorKey([&] { logic.decryptFile(path("h.timeenc"), kPassword); }), decryptKey);
        QCOMPARE(entries(_dir.path()), QStringList({"h.timeenc"}));
    }

    void timeencUnlockCheck()
    {
        const QByteArray plain("opens at the set time");
        // The doubled extension shows that the output name drops every ".timeenc" suffix.
        writeFile(path("letter.timeenc.timeenc"),
                  lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(kUnlockMs)}, plain, kPassword));
        // One millisecond before the unlock moment, so the file must stay locked.
        FakeTrustedTime trusted(FakeTrustedTime::trusted(atMs(kUnlockMs - 1)));
        TimeDecryptionLogic logic(_random, trusted, std::nullopt, cheapArgon2());

        QCOMPARE(errorKey([&] { logic.decryptFile(path("letter.timeenc.timeenc"), kPassword); }),
                 QStringLiteral("svc_feat_time_file_locked"));
        // A refused time result passes through under its own key instead of being treated as a
        // locked file.
        trusted.setResult(FakeTrustedTime::refused(QStringLiteral("time_policy_low_reliability"), 30,
                                                   {{QStringLiteral("score"), QStringLiteral("30")}}));
        QCOMPARE(errorKey([&] { logic.decryptFile(path("letter.timeenc.timeenc"), kPassword); }),
                 QStringLiteral("time_policy_low_reliability"));
        QCOMPARE(entries(_dir.path()), QStringList({"letter.timeenc.timeenc"}));

        // Exactly the unlock moment opens the file.
        trusted.setResult(FakeTrustedTime::trusted(atMs(kUnlockMs)));
        // Every ".timeenc" leaves the name.
        QCOMPARE(logic.decryptFile(path("letter.timeenc.timeenc"), kPassword), path("letter.txt"));
        QCOMPARE(readFile(path("letter.txt")), plain);
        QCOMPARE(logic.decryptFileToDigest(path("letter.timeenc.timeenc"), kPassword).sha256, crypto::sha256(plain));
        // The time is consulted even when the password is wrong; that call is the fifth one
        // counted below.
        QCOMPARE(errorKey([&] { logic.decryptFile(path("letter.timeenc.timeenc"), "Other&Secret1"); }),
                 QStringLiteral("svc_aes_data_decryption_failed"));
        // Balanced, without a forced sync, at every decryption.
        for (const auto& [profile, force] : trusted.calls()) {
            QCOMPARE(profile, TimeTrustProfile::balanced);
            QCOMPARE(force, false);
        }
        // One call each: locked, refused, decrypted, digest and wrong password.
        QCOMPARE(trusted.calls().size(), 5);
    }

    // Without a salt line the key of these files is unknown: refused once the
    // header and the condition are read.
    void timeencWithoutSalt()
    {
        // No password is given, so the file has no salt line.
        writeFile(path("old.timeenc"), lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(kUnlockMs)}, "x"));
        FakeTrustedTime trusted(FakeTrustedTime::trusted(atMs(kUnlockMs - 1000)));
        TimeDecryptionLogic logic(_random, trusted, std::nullopt, cheapArgon2());
        QCOMPARE(logic.readUnlockTime(path("old.timeenc")), kUnlockMs);
        // The lock is checked before the missing key; while the time has not come, the error is
        // the locked one.
        QCOMPARE(errorKey([&] { logic.decryptFile(path("old.timeenc"), kPassword); }), QStringLiteral("svc_feat_time_file_locked"));
        trusted.setResult(FakeTrustedTime::trusted(atMs(kUnlockMs + 1000)));
        try {
            logic.decryptFile(path("old.timeenc"), kPassword);
            QFAIL("decrypted without a key");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_feat_legacy_key_unknown"));
            // The first parameter of the error names the kind of file.
            QCOMPARE(e.params().value(0).second, QStringLiteral(".timeenc"));
        }
        QCOMPARE(entries(_dir.path()), QStringList({"old.timeenc"}));
    }

    // ---- .geo_encrypted --------------------------------------------------------

    void geoRadiusAndPosition_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("northMeters"); // the fix, north of the target
        QTest::addColumn<QString>("key");
        // The range 10–1000 m includes both ends: a fix 9 m and 990 m from the target opens at
        // those limits, while 9.99, 1000.01 and NaN are rejected.
        QTest::newRow("radius 10 accepted") << 10.0 << 9.0 << QString();
        QTest::newRow("radius 1000 accepted") << 1000.0 << 990.0 << QString();
        QTest::newRow("radius below 10") << 9.99 << 0.0 << "svc_feat_geo_radius_out_of_range";
        QTest::newRow("radius above 1000") << 1000.01 << 0.0 << "svc_feat_geo_radius_out_of_range";
        QTest::newRow("radius not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0 << "svc_feat_geo_radius_out_of_range";
        // A fix 60 m north lies outside a 50 m radius.
        QTest::newRow("outside") << 50.0 << 60.0 << "svc_feat_geo_current_location_outside_radius";
    }

    void geoRadiusAndPosition()
    {
        QFETCH(double, radius);
        QFETCH(double, northMeters);
        QFETCH(QString, key);
        const double lat = 52.52, lon = 13.405;
        // The length of one degree along a meridian, so northMeters / metersPerDegree degrees of
        // latitude place the fix that many metres north of the target.
        const double metersPerDegree = kGreatCircleEarthRadiusMeters * M_PI / 180.0;
        writeFile(path("place.geo_encrypted"), lw::geoEncrypted(_aes, ".jpg", "photo", kPassword));
        FakePositionSource position;
        position.enqueue(makeFix(lat + northMeters / metersPerDegree, lon, QDateTime::currentDateTimeUtc()));
        GeolocationDecryptionLogic logic(_random, position, std::nullopt, cheapArgon2());
        if (key.isEmpty()) {
            QCOMPARE(logic.decryptFileAtLocation(path("place.geo_encrypted"), kPassword, lat, lon, radius),
                     path("place.jpg"));
            QCOMPARE(readFile(path("place.jpg")), QByteArray("photo"));
            // The position is asked for once, with high accuracy.
            QCOMPARE(position.requests().size(), 1);
            QCOMPARE(position.requests().first().accuracy, PositionAccuracy::high);
            return;
        }
        try {
            logic.decryptFileAtLocation(path("place.geo_encrypted"), kPassword, lat, lon, radius);
            QFAIL("opened");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), key);
            if (key.endsWith(QLatin1String("outside_radius"))) {
                // The error carries a latitude beginning with 52.52 and the longitude 13.405 as
                // parameters.
                QCOMPARE(e.params().value(1).second, QStringLiteral("13.405"));
                QVERIFY(e.params().value(0).second.startsWith(QLatin1String("52.52")));
            }
        }
        // The radius and position failures leave no output behind.
        QCOMPARE(entries(_dir.path()), QStringList({"place.geo_encrypted"}));
    }

    void geoFileFailures()
    {
        const double lat = 10.0, lon = 20.0;
        // Each attempt gets a fresh position source with one fix exactly at the target, so the
        // outcome depends on the file bytes and the password alone.
        const auto attempt = [&](const QByteArray& bytes, const QString& password = kPassword) {
            writeFile(path("g.geo_encrypted"), bytes);
            FakePositionSource position;
            position.enqueue(makeFix(lat, lon, QDateTime::currentDateTimeUtc()));
            GeolocationDecryptionLogic logic(_random, position, std::nullopt, cheapArgon2());
            return errorKey([&] { logic.decryptFileAtLocationToDigest(path("g.geo_encrypted"), password, lat, lon, 100); });
        };
        // Written without a password: no salt, so the key is unknown.
        QCOMPARE(attempt(lw::geoEncrypted(_aes, ".txt", "x")), QStringLiteral("svc_feat_legacy_key_unknown"));
        QCOMPARE(attempt(QByteArray(60, 'z')), QStringLiteral("svc_feat_file_invalid_format_header_missing"));
        // The first line must start with "EXT:".
        QCOMPARE(attempt("TXT:.txt\n" + QByteArray(60, 'z')), QStringLiteral("svc_feat_file_invalid_format_header_ext_missing"));
        // 27 bytes after the header are below the 28-byte minimum.
        QCOMPARE(attempt("EXT:.txt\n" + QByteArray(27, 'z')), QStringLiteral("svc_feat_file_invalid_encrypted_data_length"));
        QCOMPARE(attempt(lw::geoEncrypted(_aes, ".txt", "x", kPassword), "Other&Secret1"),
                 QStringLiteral("svc_aes_data_decryption_failed"));
        // The same file with the right password opens, and errorKey returns an empty string.
        QCOMPARE(attempt(lw::geoEncrypted(_aes, ".txt", "x", kPassword)), QString());

        // A failing position passes through as the platform reports it.
        writeFile(path("g.geo_encrypted"), lw::geoEncrypted(_aes, ".txt", "x", kPassword));
        FakePositionSource position;
        // Only a failure is queued, so the first request for a position fails with this key.
        position.enqueueFailure(QStringLiteral("svc_location_permission_denied"));
        GeolocationDecryptionLogic logic(_random, position, std::nullopt, cheapArgon2());
        QCOMPARE(errorKey([&] { logic.decryptFileAtLocation(path("g.geo_encrypted"), kPassword, lat, lon, 100); }),
                 QStringLiteral("svc_location_permission_denied"));
        QCOMPARE(entries(_dir.path()), QStringList({"g.geo_encrypted"}));
    }

    // ---- TimeService ---------------------------------------------------------

    void networkTimeOrLocalClock()
    {
        FakeClock clock(1'750'000'000'000'000);
        SeededRandom random(4);
        FakeHostLookup lookup;
        SntpClient sntp(clock, random, lookup);
        // The server answers 7000 ms ahead of the fake clock, and the network time is that answer.
        FakeSntpServer server(clock, {.offsetMs = 7000});
        QCOMPARE(TimeService(sntp, clock, server.endpoint()).getNetworkTime(), atMs(1'750'000'007'000));

        server.setBehaviour({.silent = true});
        // When the server stays silent, the service falls back to the local clock.
        QCOMPARE(TimeService(sntp, clock, server.endpoint(), 300).getNetworkTime(), atMs(1'750'000'000'000));
        // An empty endpoint also yields the local clock.
        QCOMPARE(TimeService(sntp, clock, NetworkEndpoint{}).getNetworkTime(), atMs(1'750'000'000'000));
    }
};

QTEST_GUILESS_MAIN(TestLegacyReaders)
#include "tst_legacy_readers.moc"

/*
 * Checks the capsule screen rules against fixed inputs: the status wording for each condition
 * line, the text of a denied card, error codes pulled from exceptions, size and countdown
 * formatting, policy chips, attachment naming and saving, wizard templates, guidance text, and
 * building a chain of capsules. Each private slot is a separate Qt test. initTestCase sets the
 * language to English before any of them runs, because most expected strings are English or are
 * looked up through L::get. The shared temporary folder is used only by the attachment test. The
 * chain test builds its own database, repository and service in a folder of its own.
 */
#include "CapsuleTestKit.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/Preferences.h"
#include "core/storage/database/DBHelper.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleScreenRules.h"
#include "features/capsule/CapsuleService.h"

#include <QDir>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;
using namespace quillora::capsule_ui;

// Registers DecryptionMode as a metatype so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(quillora::DecryptionMode)

class TstCapsuleScreenRules : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // In-memory preferences given to the localization setup, so the tests never touch real stored
    // settings.
    InMemoryPreferences _preferences;

private slots:
    // Runs once before every other slot. English must be active from here, or the literal English
    // expectations further down would fail.
    void initTestCase()
    {
        initializeLocalization(_preferences);
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
    }

    // Each row gives a condition line, the error key the open attempt produced, the mode, and the
    // expected status key. An empty error means the line is reported as ok.
    void lineStatus_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<DecryptionMode>("mode");
        QTest::addColumn<QString>("status");
        // Line values are stored as ints because the column type is int; lineStatus turns them
        // back with Line(line).
        const int pw = int(Line::password), time = int(Line::time), geo = int(Line::geo), img = int(Line::images);
        const auto row = [](const char* name, int line, const char* error, DecryptionMode mode, const char* status) {
            QTest::newRow(name) << line << QString::fromLatin1(error) << mode << QString::fromLatin1(status);
        };
        row("none", pw, "", DecryptionMode::or_, "capsule_status_ok");
        row("no conditions met", geo, "capsule_no_conditions_met", DecryptionMode::or_, "capsule_status_not_met");
        row("all required", img, "capsule_all_conditions_required", DecryptionMode::and_, "capsule_status_not_met");
        row("key mismatch", pw, "capsule_key_mismatch", DecryptionMode::or_, "capsule_status_not_met");
        row("password required", pw, "capsule_password_required", DecryptionMode::and_, "capsule_status_required");
        row("password wrong", pw, "capsule_password_invalid", DecryptionMode::or_, "capsule_status_wrong");
        row("time not met", time, "capsule_time_not_met", DecryptionMode::or_, "capsule_status_not_met");
        row("geo not met", geo, "capsule_geo_not_met", DecryptionMode::or_, "capsule_status_not_met");
        row("images required", img, "capsule_images_required", DecryptionMode::or_, "capsule_status_required");
        row("images wrong", img, "capsule_images_invalid", DecryptionMode::or_, "capsule_status_wrong");
        // An error about the password, asked about the time line: under "or" the time line is
        // still only required, while under "and" the same case counts as not met.
        row("other line in or", time, "capsule_password_invalid", DecryptionMode::or_, "capsule_status_required");
        row("other line in and", time, "capsule_password_invalid", DecryptionMode::and_, "capsule_status_not_met");
    }
    void lineStatus()
    {
        QFETCH(int, line);
        QFETCH(QString, error);
        QFETCH(DecryptionMode, mode);
        QFETCH(QString, status);
        // Called once per data row, comparing the key lineStatusKey returns with the expected one.
        QCOMPARE(lineStatusKey(Line(line), error, mode), status);
    }

    void deniedCardListsOnlyTheFlaggedConditionsInOrder()
    {
        // Mode value 1 maps to "and", as the next check confirms. Only the password and geo bits
        // are set, so time and images stay off.
        Requirements r = requirementsFromPolicy(capsule_bits::kPassword | capsule_bits::kGeo, 1);
        QVERIFY(r.password && r.geo && !r.time && !r.images);
        QCOMPARE(r.mode, DecryptionMode::and_);
        // Only flagged lines are listed, password before geo. The password line shows "wrong"
        // because the error names the password, and geo falls back to "not met".
        QCOMPARE(deniedLines(r, QStringLiteral("capsule_password_invalid")),
                 QStringList({L::get(QStringLiteral("capsule_condition_password")) + QStringLiteral(": ")
                                  + L::get(QStringLiteral("capsule_status_wrong")),
                              L::get(QStringLiteral("capsule_condition_geo")) + QStringLiteral(": ")
                                  + L::get(QStringLiteral("capsule_status_not_met"))}));
        // With no conditions and no error, the card holds the single no-conditions-met line
        // instead of an empty list.
        QCOMPARE(deniedLines(Requirements{}, {}), QStringList{L::get(QStringLiteral("capsule_no_conditions_met"))});
        // Geo alone, or geo under "all", cannot be tried without a position.
        QVERIFY(geoNeedsConfirmation(requirementsFromPolicy(capsule_bits::kGeo, 0)));
        QVERIFY(geoNeedsConfirmation(r));
        // Under mode 2 ("or") a password can be tried instead, so geo with a password needs no
        // confirmation.
        QVERIFY(!geoNeedsConfirmation(requirementsFromPolicy(capsule_bits::kGeo | capsule_bits::kPassword, 2)));
    }

    void errorCodeComesFromTheKeyOrTheText()
    {
        // Runs the thrower and passes the caught exception to errorCode. If nothing is thrown, it
        // returns an empty string.
        const auto code = [](auto thrower) {
            try {
                thrower();
            } catch (...) {
                return errorCode(std::current_exception());
            }
            return QString();
        };
        QCOMPARE(code([] { throw LocalizedError::refused(QStringLiteral("capsule_password_invalid")); }),
                 QStringLiteral("capsule_password_invalid"));
        // A plain runtime_error has no key field, so the code is found inside the message text.
        QCOMPARE(code([] { throw std::runtime_error("failed: capsule_time_not_met here"); }),
                 QStringLiteral("capsule_time_not_met"));
        // An io error whose key is not a capsule key yields an empty code, so not every
        // LocalizedError maps to one.
        QCOMPARE(code([] { throw LocalizedError::io(QStringLiteral("svc_file_read_failed")); }), QString());
    }

    void sizesCountdownsAndChips()
    {
        // Checks unit boundaries. 1023 stays in bytes and 1024 becomes 1.0 KB. 1048575 is 1023.999
        // KB, shown rounded as 1024.0 KB rather than in MB. 5767168 is 5.5 times 1048576.
        const QList<std::pair<qint64, QString>> sizes{{0, "0 B"},          {1023, "1023 B"},   {1024, "1.0 KB"},
                                                      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5767168, "5.5 MB"}};
        for (const auto& [bytes, expected] : sizes)
            QCOMPARE(formatSize(bytes), expected);
        // A negative time shows as zero, and 999 ms truncates to zero seconds. The day prefix
        // appears only from one day up: 86399000 ms is one second short of a day and prints as
        // 23:59:59.
        const QList<std::pair<qint64, QString>> countdowns{
            {-5000, "00:00:00"}, {999, "00:00:00"}, {1000, "00:00:01"},
            {((2 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000LL, "2d 03:04:05"}, {86399000, "23:59:59"}};
        for (const auto& [ms, expected] : countdowns)
            QCOMPARE(countdownText(ms), expected);
        // Bit sums give the chips in a fixed order. 5 is password plus geo, 3 is password plus
        // time, and 10 is time plus visual. Mode 1 adds the "and" chip, 2 adds "or", and 0 adds no
        // mode chip.
        QCOMPARE(policyChipKeys(5, 1), QStringList({"capsule_policy_password", "capsule_policy_geo", "capsule_policy_and"}));
        QCOMPARE(policyChipKeys(1, 1), QStringList({"capsule_policy_password"}));
        QCOMPARE(policyChipKeys(10, 2), QStringList({"capsule_policy_time", "capsule_policy_visual", "capsule_policy_or"}));
        QCOMPARE(policyChipKeys(3, 0), QStringList({"capsule_policy_password", "capsule_policy_time"}));
        // With no bits set, no chips are shown, not even a mode chip.
        QCOMPARE(policyChipKeys(0, 1), QStringList());
        QCOMPARE(emojiForType(CapsuleVisualType::time), QStringLiteral("\U0001F552"));
    }

    void attachmentsAreSavedUnderSafeNewNames()
    {
        const QString folder = _dir.filePath(QStringLiteral("downloads"));
        // The second name trims to the same name as the first, so it gets an _1 suffix and the
        // first file keeps its bytes.
        const QString first = saveAttachment(folder, QStringLiteral("report.pdf"), "one");
        const QString second = saveAttachment(folder, QStringLiteral(" report.pdf "), "two");
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("report.pdf"));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("report_1.pdf"));
        QCOMPARE(readFile(first), QByteArray("one"));
        QCOMPARE(readFile(second), QByteArray("two"));
        // Names from inside a file never leave the folder.
        const QList<std::pair<QString, QString>> names{
            {"../../etc/passwd", "passwd"}, {"C:\\Users\\x\\a:b?.txt", "a_b_.txt"}, {"..", "attachment"},
            {"  ", "attachment"},           {"x<y>|\"z\".txt", "x_y___z_.txt"}};
        for (const auto& [given, expected] : names) {
            const QString name = attachmentFileName(given);
            // The default name is localized, so it is compared through L::get rather than as a
            // literal.
            if (expected == QLatin1String("attachment"))
                QCOMPARE(name, L::get(QStringLiteral("capsule_attachment_default_name")));
            else
                QCOMPARE(name, expected);
        }
        // Even when passed straight to saveAttachment, a "../" prefix cannot move the file above
        // the folder.
        const QString escaped = saveAttachment(folder, QStringLiteral("../escape.txt"), "x");
        QCOMPARE(QFileInfo(escaped).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QVERIFY(!QFileInfo::exists(_dir.filePath(QStringLiteral("escape.txt"))));
        // A link planted under the name is not written through.
        const QString target = _dir.filePath(QStringLiteral("target.txt"));
        // A file outside the download folder is set up as the target of a link planted inside it.
        writeFile(target, "keep");
        QVERIFY(QFile::link(target, QDir(folder).filePath(QStringLiteral("link.txt"))));
        // The existing link counts as a taken name, so the save gets a new name and the target's
        // contents are left unchanged.
        const QString beside = saveAttachment(folder, QStringLiteral("link.txt"), "new");
        QCOMPARE(QFileInfo(beside).fileName(), QStringLiteral("link_1.txt"));
        QCOMPARE(readFile(target), QByteArray("keep"));
    }

    void defaultTitleAndTemplates()
    {
        // Seconds are dropped from the default title, so 9:05:42 appears as 09-05.
        const QDateTime now(QDate(2026, 1, 2), QTime(9, 5, 42));
        QCOMPARE(defaultTitle(now, QStringLiteral("en")), QStringLiteral("Capsule 2026-01-02 09-05"));
        QCOMPARE(defaultTitle(now, QStringLiteral("ru")), QStringLiteral("Капсула 2026-01-02 09-05"));

        // One template case: what the template requires, its delay, window and radius, and what
        // the draft should hold afterwards.
        struct Case {
            const char* name;
            bool time;
            qint64 delay, window;
            bool geo, password;
            double radius;
            bool startSet, endSet;
            int expectRadius;
            const char* notice;
        };
        // Radius outcomes: 100 stays 100, 0 becomes 250 and 130 becomes 125. A zero window leaves
        // the end unset. The notice asks for a password when the template needs one and the draft
        // has none.
        const QList<Case> cases{
            {"time with window", true, 10, 60, false, false, 100, true, true, 100, "Template applied. Review before sharing."},
            {"time without end", true, 5, 0, false, false, 0, true, false, 250, "Template applied. Review before sharing."},
            {"geo and password missing", false, 0, 0, true, true, 130, false, false, 125,
             "Template applied. Also set a password."},
        };
        for (const Case& c : cases) {
            CapsuleScenarioTemplate t;
            t.id = QStringLiteral("x");
            t.requiresTime = c.time;
            t.defaultStartDelayMinutes = c.delay;
            t.defaultWindowMinutes = c.window;
            t.requiresGeo = c.geo;
            t.requiresPassword = c.password;
            t.recommendedRadiusMeters = c.radius;
            t.mode = DecryptionMode::and_;
            t.attachmentsAccess = CapsuleAttachmentAccess::allowSave;
            // The draft starts with a target and a stale start a day back, to show that the
            // template replaces or clears both.
            WizardDraft draft;
            draft.target = CapsuleGeoPoint{1, 2};
            draft.start = now.addDays(-1);
            const QString notice = applyTemplate(draft, t, now, QStringLiteral("en"));
            QVERIFY2(notice == QLatin1String(c.notice), c.name);
            QCOMPARE(draft.start.has_value(), c.startSet);
            QCOMPARE(draft.end.has_value(), c.endSet);
            QCOMPARE(draft.countdown, c.time);
            if (c.startSet)
                QCOMPARE(*draft.start, now.addSecs(c.delay * 60));
            if (c.endSet)
                QCOMPARE(*draft.end, now.addSecs((c.delay + c.window) * 60));
            QCOMPARE(draft.radius, c.expectRadius);
            QCOMPARE(draft.mode, DecryptionMode::and_);
            QCOMPARE(draft.access, CapsuleAttachmentAccess::allowSave);
            // A preset target is kept only when the template requires geo.
            QCOMPARE(draft.target.has_value(), c.geo);
        }
        WizardDraft quest;
        CapsuleScenarioTemplate drop;
        drop.id = QStringLiteral("social_tiktok_quest_drop");
        // Only the id is set, yet it turns chain mode on and fills in a localized theme.
        applyTemplate(quest, drop, now, QStringLiteral("ru"));
        QVERIFY(quest.chainMode);
        QCOMPARE(quest.theme, QStringLiteral("Охота по чекпоинтам"));
        // An empty theme falls back to the default, with one line per step and no trailing
        // newline.
        QCOMPARE(chainPlanText(2, {}, QStringLiteral("en")),
                 QStringLiteral("\n--- Chain Plan ---\nTheme: Chain Mission\nSteps: 2\nStep 1: unlock next clue\n"
                                "Step 2: unlock next clue"));
    }

    void guidanceIsMadeFromTheTemplateWhenItHasNone()
    {
        CapsuleScenarioTemplate t;
        t.id = QStringLiteral("x");
        t.titleEn = QStringLiteral("Drop");
        t.categoryId = QStringLiteral("proof_legal");
        t.requiresTime = true;
        t.requiresPassword = true;
        t.defaultWindowMinutes = 30;
        t.mode = DecryptionMode::and_;
        // Only these fields are filled in, so every tip and step here is derived from them.
        const TemplateGuidance en = templateGuidance(t, QStringLiteral("en"));
        // The password tip comes first because the template requires a password. The legal
        // category adds the file-name tip.
        QCOMPARE(en.tips.first(), QStringLiteral("Send password in a separate channel from capsule file."));
        QVERIFY(en.tips.contains(QStringLiteral("Keep original file names and context notes for verification.")));
        QCOMPARE(en.sender.size(), 6);
        QCOMPARE(en.sender.at(0), QStringLiteral("Prepare Drop message and attach core files for this scenario."));
        // The third sender step carries the template's 30-minute window.
        QCOMPARE(en.sender.at(2), QStringLiteral("Set start and end time window (30 min by default)."));
        QCOMPARE(en.recipient.at(1), QStringLiteral("Unlock starts only after every required condition is satisfied."));
        // Other languages: three steps from keys, without their numbers.
        AppLocalizationsService::instance().setLanguage(QStringLiteral("de"));
        const TemplateGuidance de = templateGuidance(t, QStringLiteral("de"));
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
        QCOMPARE(de.sender.size(), 3);
        QCOMPARE(de.sender.at(1), QStringLiteral("Bedingungen festlegen: Zeit, Passwort."));
        QVERIFY(!de.recipient.first().startsWith(QLatin1Char('1')));
        // A template's own steps win, six at most.
        t.senderFlowEn = {"a", "b", "c", "d", "e", "f", "g"};
        QCOMPARE(templateGuidance(t, QStringLiteral("en")).sender.size(), 6);
        QCOMPARE(categoryHint(QStringLiteral("personal_time"), QStringLiteral("en")),
                 QStringLiteral("Best for personal delayed messages and time capsules."));
    }

    void chainLinksEachCapsuleToTheNext()
    {
        QTemporaryDir dir;
        // Creates the four folders KnownFolders points at; the database file goes in appdata.
        for (const char* sub : {"docs", "downloads", "appdata", "tmp"})
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        CapsuleWorld world;
        InMemoryCredentialStore store;
        DBHelper db(dir.filePath(QStringLiteral("appdata/quillora.db")));
        CapsuleRepository repository(db, store, world.random);
        CapsuleService service(world.services(), repository,
                               StorageService(KnownFolders{dir.filePath("docs"), dir.filePath("downloads"),
                                                           dir.filePath("appdata"), dir.filePath("tmp/quillora")}));
        CreateRequest request;
        request.title = QStringLiteral("Hunt");
        request.message = QStringLiteral("go");
        request.attachments = {CapsuleAttachment{QStringLiteral("prize.txt"), "the prize"}};
        request.protection.password = QStringLiteral("pw");
        QList<int> progress;
        // Builds three capsules with theme "Night". The callback records the count done after each
        // one, so progress must read 1, 2, 3.
        const QList<CapsuleRecord> chain =
            createChain(service, request, 3, QStringLiteral("Night"), QStringLiteral("en"),
                        [&](int done, int) { progress << done; });
        QCOMPARE(chain.size(), 3);
        QCOMPARE(progress, QList<int>({1, 2, 3}));
        CapsuleOpenInputs in;
        in.password = QStringLiteral("pw");
        // Each step holds the file of the next; the last the user's files.
        for (int i = 0; i < 3; ++i) {
            // Each capsule is opened with the shared password. Steps 1 and 2 must carry the next
            // capsule's file and name. The last step carries the user's attachment, and its
            // message starts with the final-step header.
            const CapsuleOpenResult r = service.codec().openEncryptedFileBytes(readFile(chain.at(i).filePath), in);
            QCOMPARE(r.attachments.size(), 1);
            if (i < 2) {
                QCOMPARE(r.attachments.first().name, QFileInfo(chain.at(i + 1).filePath).fileName());
                QCOMPARE(r.attachments.first().bytes, readFile(chain.at(i + 1).filePath));
                QVERIFY(r.message.contains(QStringLiteral("Chain step %1/3").arg(i + 1)));
            } else {
                QCOMPARE(r.attachments.first(), request.attachments.first());
                QVERIFY(r.message.startsWith(QStringLiteral("Final step: Chain step 3/3\nMission theme: Night\n")));
            }
        }
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TstCapsuleScreenRules)
#include "tst_capsule_screen_rules.moc"

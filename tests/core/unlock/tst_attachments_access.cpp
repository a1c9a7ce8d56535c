// The one reading of "attachmentsAccess": files restrict only with the exact
// "inAppOnly"; the capsule templates default to it instead.

#include "core/unlock/AttachmentsAccess.h"

#include <QTest>

using namespace quillora;

// Registering the enum as a metatype lets addColumn and QFETCH carry it through the data rows.
Q_DECLARE_METATYPE(quillora::CapsuleAttachmentAccess)

class TestAttachmentsAccess : public QObject {
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The "file" column is what the one-argument reader returns, and the rows show it falls
        // back to allowSave; the "template_" column is what it returns when inAppOnly is passed as
        // the fallback.
        QTest::addColumn<CapsuleAttachmentAccess>("file");
        QTest::addColumn<CapsuleAttachmentAccess>("template_");
        const auto in = CapsuleAttachmentAccess::inAppOnly;
        const auto save = CapsuleAttachmentAccess::allowSave;
        QTest::newRow("inAppOnly") << QByteArray(R"({"attachmentsAccess":"inAppOnly"})") << in << in;
        QTest::newRow("allowSave") << QByteArray(R"({"attachmentsAccess":"allowSave"})") << save << save;
        // An absent key gives each caller its own fallback: allowSave for a file, inAppOnly for a
        // template.
        QTest::newRow("absent") << QByteArray("{}") << save << in;
        QTest::newRow("null") << QByteArray(R"({"attachmentsAccess":null})") << save << in;
        // The match is case-sensitive, so "INAPPONLY" counts as unrecognised and takes the
        // fallback.
        QTest::newRow("other case") << QByteArray(R"({"attachmentsAccess":"INAPPONLY"})") << save << in;
        // A value of the wrong JSON type, even a list holding the right text, is treated like an
        // absent key.
        QTest::newRow("not a text") << QByteArray(R"({"attachmentsAccess":false})") << save << in;
        QTest::newRow("a list") << QByteArray(R"({"attachmentsAccess":["inAppOnly"]})") << save << in;
    }

    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(CapsuleAttachmentAccess, file);
        QFETCH(CapsuleAttachmentAccess, template_);
        const codec::Json object = codec::parseJson(json.toStdString());
        QCOMPARE(readAttachmentsAccess(object), file);
        // The second argument only replaces the fallback; a recognised name still wins over it.
        QCOMPARE(readAttachmentsAccess(object, CapsuleAttachmentAccess::inAppOnly), template_);
    }

    void names()
    {
        QCOMPARE(attachmentsAccessName(CapsuleAttachmentAccess::inAppOnly), QStringLiteral("inAppOnly"));
        QCOMPARE(attachmentsAccessName(CapsuleAttachmentAccess::allowSave), QStringLiteral("allowSave"));
    }
};

QTEST_GUILESS_MAIN(TestAttachmentsAccess)
#include "tst_attachments_access.moc"

// Request payloads, text messages in the outbox, the absent cloud, and stores of the first form.
#include "RequestPayload.h"
#include "TLCloudSync.h"
#include "TLSendEmail.h"
#include "TLSendSMS.h"
#include "TrustFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>

namespace
{
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "nimbus_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

TLIdentity request(const TestKey &key, const QString &notes = QString())
{
    TLIdentity identity = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/513"), "Pia",
                                             "Nordal", "Crew", notes, {}, {}, false, {});
    EXPECT_TRUE(identity.sign(*key.key));
    return identity;
}

QByteArray withKeyLength(const QByteArray &payload, int length)
{
    QByteArray changed = payload;
    changed[0] = char(length & 0xFF);
    changed[1] = char(length >> 8);
    return changed;
}

TEST(RequestPayload, OnlyASelfSignedRequestOfItsOwnKeyIsAccepted)
{
    TestKey key, other;
    const TLIdentity pia = request(key);
    const QByteArray payload = RequestPayload::make(pia);
    ASSERT_GE(payload.size(), RequestPayload::MinimumSize);
    QString why;
    EXPECT_EQ(RequestPayload::parse(payload, &why).md5(), pia.md5()) << why.toStdString();

    TLIdentity signedByOther = pia;
    ASSERT_TRUE(signedByOther.sign(*other.key));
    const int keyLength = quint8(payload.at(0)) | quint8(payload.at(1)) << 8;
    const QByteArray foreignKeyData = RequestPayload::make(request(other)).mid(2, keyLength);
    const struct {
        const char *what;
        QByteArray bytes;
    } refused[] = {
        {"259 bytes", QByteArray(259, 'x')},
        {"empty", QByteArray()},
        {"260 bytes with a larger length field", withKeyLength(QByteArray(260, 'x'), 300)},
        {"length field beyond the end", withKeyLength(payload, payload.size())},
        {"cut identity", payload.left(payload.size() - 1)},
        {"another key's data", payload.left(2) + foreignKeyData + payload.mid(2 + keyLength)},
        {"signed by another key", RequestPayload::make(signedByOther)},
        {"no key data", withKeyLength(QByteArray(2, '\0') + pia.serialize() + QByteArray(100, '\0'), 0)},
    };
    for (const auto &c : refused) {
        why.clear();
        EXPECT_TRUE(RequestPayload::parse(c.bytes, &why).isNull()) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

TEST(TextMessages, AMessageIsATextFileInTheOutboxAndABadNumberWritesNone)
{
    ensureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TLSendEmail::setOutboxFolder(dir.filePath(QStringLiteral("outbox")));
    TLSendSMS sms;
    QSignalSpy completed(&sms, &TLSendSMS::completed);
    QSignalSpy failed(&sms, &TLSendSMS::error);
    sms.sendSMS(QStringLiteral("+47 (555) 01-01"), QStringLiteral("Identity ø authorized"));
    ASSERT_TRUE(completed.wait(5000));
    QFile file(sms.messageFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("To: +47 (555) 01-01\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n\r\nIdentity \xc3\xb8 authorized"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    for (const char *bad : {"", "+", "555\r\nBcc: x", "12a4",
                            "5555555555555555555555555555555555555555555555555555555555555555555"}) {
        sms.sendSMS(QString::fromLatin1(bad), QStringLiteral("x"));
        EXPECT_TRUE(sms.messageFile().isEmpty()) << bad;
    }
    ASSERT_TRUE(failed.wait(5000));
    while (failed.size() < 5 && failed.wait(5000)) {
    }
    EXPECT_EQ(failed.size(), 5);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("outbox"))).entryList(QDir::Files).size(), 1);
    TLSendEmail::setOutboxFolder(QString());
}

TEST(Cloud, EveryRequestAnswersErrorWithoutAServer)
{
    ensureApplication();
    TLCloudConnection connection;
    TLCloudSync sync(&connection);
    QSignalSpy errors(&sync, &TLCloudSync::error);
    QSignalSpy connectionErrors(&connection, &TLCloudConnection::error);
    sync.activateUser(QStringLiteral("code"));
    sync.getSingleBlockChain(TLCloudEngine::calcMD5("x"));
    sync.saveBlockChain(TLCloudEngine::calcMD5("x"));
    EXPECT_FALSE(connection.sendMessage(nullptr));
    while (errors.size() < 3 && errors.wait(5000)) {
    }
    EXPECT_EQ(errors.size(), 3);
    EXPECT_EQ(errors.first().at(0).toInt(), TLCloudSync::NoCloudServer);
    EXPECT_TRUE(connectionErrors.size() == 1 || connectionErrors.wait(5000));
    int status = 0;
    QString error;
    EXPECT_FALSE(TLCloudSync::checkReplyServer(nullptr, status, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(TemporaryKeyStorage, AFirstFormIdentityUnderItsOldNameStillLoads)
{
    ASSERT_TRUE(QDir().mkpath(storePath(QStringLiteral("identities"))));
    QFile old(storePath(QStringLiteral("identities/0123456789abcdef0123456789abcdef.identity")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(TLIdentity::globalRootSerialized());
    old.close();
    ASSERT_TRUE(TLKeyStorage::keyStorage().loadIdentities());
    ASSERT_EQ(TLKeyStorage::keyStorage().identities().size(), 1);
    const TLIdentity root = TLKeyStorage::keyStorage().identities().first();
    EXPECT_EQ(root.formVersion(), 1);
    EXPECT_TRUE(root.trusted());
    // Removing it removes the file it came from.
    EXPECT_TRUE(TLKeyStorage::keyStorage().removeIdentity(root.md5()));
    EXPECT_FALSE(old.exists());
}
} // namespace

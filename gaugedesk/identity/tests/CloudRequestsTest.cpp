// The forms' cloud requests against a real HTTPS server on 127.0.0.1 (fake_cloud.py): bodies,
// redirects, TLS verification and block chains stored only when they come for the identity asked
// for and every block is signed by a trusted authority.
#include "CloudRequests.h"
#include "DeskLog.h"
#include "FakeCloud.h"
#include "IdentityStore.h"
#include "TLBlock.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

namespace
{
// Qt's event loop and network classes need a QCoreApplication. GoogleTest sets a global
// environment up before the first test runs, so each fixture finds one. It is never deleted and
// lasts until the process ends.
class CoreApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // they are static and outlast SetUp.
        static int argc = 1;
        static char name[] = "gaugedesk_identity_cloud_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};
::testing::Environment *const coreApplication = ::testing::AddGlobalTestEnvironment(new CoreApplication);

using CloudRequests::Reply;

QJsonObject chainReply(const QByteArray &body, const QString &md5, qint64 offset = 0,
                       const QString &type = QLatin1String(CloudRequests::ChainContentType))
{
    // The answer to ReadBlocks as storeChain expects it: the content type marks a chain, the
    // offset says where in the serialized local chain the body belongs, and the md5 names its
    // identity. Offset 0 stands for a whole chain.
    return FakeCloud::reply(200, body,
                            {{QStringLiteral("Content-Type"), type},
                             {QStringLiteral("Content-Offset"), QString::number(offset)},
                             {QStringLiteral("TLIdentityMD5"), md5}});
}

// Each test posts through network and collects what comes back. The finished signal hands a reply
// to CloudRequests::receive, which may post again after a redirect on the same manager; only final
// results land in answers, and answer() takes them from there. The base fixture provides the key
// storage and the test authority, whose private key is loaded here so that tests can sign blocks
// of their own.
class CloudRequestsTest : public AuthorityIdentityStore
{
protected:
    void SetUp() override
    {
        AuthorityIdentityStore::SetUp();
        ASSERT_TRUE(TLKeyStorage::keyStorage()
                        .findSignPairByPublicKey(authority.publicKey())
                        .loadPrivateKey(authorityKey));
        QObject::connect(&network, &QNetworkAccessManager::finished, [this](QNetworkReply *reply) {
            const Reply answer = CloudRequests::receive(reply, &network);
            // A redirected reply is only a step on the way: its follow-up request finishes later
            // and comes through this same handler.
            if (answer.kind != Reply::Redirected)
                answers.append(answer);
        });
    }
    void TearDown() override
    {
        cloud.stop();
        AuthorityIdentityStore::TearDown();
    }

    // The one answer (after redirects) of a request just made.
    Reply answer(QNetworkReply *sent, const QString &error)
    {
        EXPECT_NE(sent, nullptr) << error.toStdString();
        EXPECT_TRUE(waitUntil([this] { return !answers.isEmpty(); }));
        // A request that got no answer in time gives a default Reply, so the test fails at its own
        // checks instead of taking from an empty list. Removing the answer leaves the list empty
        // for the next request.
        return answers.isEmpty() ? Reply() : answers.takeFirst();
    }

    // A user of its own key, authorized by the test authority with one grant block.
    TLIdentity authorizedUser(const QString &name)
    {
        TLIdentity user =
            TLIdentity::create(TLIdentity::User, QStringLiteral("/crew/%1").arg(name), name,
                               QStringLiteral("Nordal"), QStringLiteral("Rig 7"), {}, {}, {}, false, {});
        // The private key is thrown away at once. That is enough here, because authorizing signs
        // with the authority's key and needs just the public key of the user.
        user.setPublicKey(TLKey_Private::generate().publicKey());
        QString error;
        // The stored chain has exactly one block, granting viewData. Tests that extend or compare
        // chains count on this.
        user = SeedAuthority::authorize(user, {QStringLiteral("viewData")}, &error);
        EXPECT_FALSE(user.isNull()) << error.toStdString();
        return user;
    }

    // Builds the same kind of block as SeedAuthority::authorize, but with subject and key free to
    // choose, so a test can also make blocks that must be refused. Nothing is stored.
    TLBlock grantBlock(const TLIdentity &subject, const QString &right, const TLKey_Private &key)
    {
        TLBlock block(QByteArray(), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()),
                      {TLBlockElement(subject), TLBlockElement(TLPermission(right, QString()))});
        EXPECT_TRUE(block.sign(key));
        return block;
    }

    static TLBlockChain storedChain(const QString &md5)
    {
        // The result of the lookup is not checked: without a stored chain the comparisons see a
        // default one and fail there.
        TLBlockChain chain;
        TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain);
        return chain;
    }

    TLKey_Private authorityKey;
    FakeCloud cloud;
    QNetworkAccessManager network;
    QList<Reply> answers;
};

// A port of 0 marks a refused setting, and the host is then the whole text, so that an error can
// show it. Without a port 443 is used, also for an empty setting. Spaces around the text are
// dropped and the brackets of an IPv6 address are kept. Ports run from 1 to 65535, and "+80" is
// refused although a plain number conversion would accept it.
TEST(CloudServerSetting, HostAndPortOrRefused)
{
    const struct {
        const char *setting;
        const char *host;
        int port;
    } cases[] = {
        {"cloud.example.com", "cloud.example.com", 443},
        {"cloud.example.com:8443", "cloud.example.com", 8443},
        {" 127.0.0.1:9 ", "127.0.0.1", 9},
        {"[::1]:444", "[::1]", 444},
        {"[::1]", "[::1]", 443},
        {"", "", 443},
        {"cloud.example.com:", "cloud.example.com:", 0},
        {"cloud.example.com:0", "cloud.example.com:0", 0},
        {"cloud.example.com:65536", "cloud.example.com:65536", 0},
        {"cloud.example.com:+80", "cloud.example.com:+80", 0},
        {"https://cloud.example.com", "https://cloud.example.com", 0},
        {"user@cloud.example.com", "user@cloud.example.com", 0},
        {"cloud.example.com/x", "cloud.example.com/x", 0},
    };
    for (const auto &c : cases) {
        const QPair<QString, int> server = CloudRequests::parseServer(QString::fromLatin1(c.setting));
        EXPECT_EQ(server.first, QString::fromLatin1(c.host)) << c.setting;
        EXPECT_EQ(server.second, c.port) << c.setting;
    }
}

TEST_F(CloudRequestsTest, NothingIsSentWithoutAUsableServer)
{
    const struct {
        const char *host;
        int port;
        const char *error;
    } cases[] = {
        {"", 443, "No cloud server is set"},
        {"https://cloud.example.com", 0, "is no host[:port]"},
        {"cloud.example.com", 0, "is no host[:port]"},
    };
    // The refused settings of parseServer come back here as host and port 0. The post functions
    // must return null with a message before any request is made, so no fake server is started.
    for (const auto &c : cases) {
        TLCloudEngine::engine().setCloudServer(QString::fromLatin1(c.host), c.port);
        QString error;
        EXPECT_EQ(CloudRequests::postReadBlocks(&network, QStringLiteral("0123"), &error), nullptr) << c.host;
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    }
    // The server is fine this time and only the certificate file is missing. The request must not
    // go out with some other set of certificates in its place.
    TLCloudEngine::engine().setCloudServer(QStringLiteral("127.0.0.1"), 443);
    TLCloudEngine::engine().setCloudCAFile(folder.filePath(QStringLiteral("missing.pem")));
    QString error;
    EXPECT_EQ(CloudRequests::postAddBlock(&network, QStringLiteral("0123"), QStringLiteral("b"), &error),
              nullptr);
    EXPECT_TRUE(error.contains(QLatin1String("holds no certificate"))) << error.toStdString();
}

TEST_F(CloudRequestsTest, ReadBlocksSendsLengthAndSumOnlyForAStoredChain)
{
    const TLIdentity user = authorizedUser(QStringLiteral("ida"));
    const QString unknown = TLCloudEngine::calcMD5("nobody");
    // The two bodies are of no interest, since the test looks only at what was sent and never
    // calls storeChain.
    cloud.start({FakeCloud::reply(200, "x"), FakeCloud::reply(200, "x")});
    QString error;
    answer(CloudRequests::postReadBlocks(&network, unknown, &error), error);
    answer(CloudRequests::postReadBlocks(&network, user.md5(), &error), error);

    const QList<QJsonObject> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject &request : requests) {
        EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/app/scadaCloud"));
        EXPECT_EQ(request.value(QStringLiteral("query")).toString(), QStringLiteral("a=ReadBlocks"));
        EXPECT_EQ(FakeCloud::header(request, QStringLiteral("Content-Type")),
                  QStringLiteral("application/x-www-form-urlencoded"));
    }
    // For an identity without a stored chain the md5 is all there is to send.
    EXPECT_EQ(requests[0].value(QStringLiteral("body")).toString(), QStringLiteral("md5=") + unknown);
    const QByteArray chain = storedChain(user.md5()).serialize();
    // An empty chain would make the next check compare against a length of 0 and prove little, so
    // the test stops here in that case.
    ASSERT_FALSE(chain.isEmpty());
    // Length and checksum describe the serialized local chain. They tell the server what is held
    // already, so it can answer with the following blocks alone.
    EXPECT_EQ(requests[1].value(QStringLiteral("body")).toString(), QStringLiteral("md5=%1&len=%2&cs=%3")
                                                                        .arg(user.md5())
                                                                        .arg(chain.size())
                                                                        .arg(TLCloudEngine::calcMD5(chain)));
}

TEST_F(CloudRequestsTest, FormValuesArriveIntact)
{
    cloud.start({FakeCloud::reply(200, "SUCCESS")});
    // Each part would be damaged if it were sent as it stands: "+" would arrive as a space, "%41"
    // as "A", and "&md5=evil" would add a second md5 field beside the real one. The last letter
    // checks text outside ASCII.
    const QString block = QStringLiteral("a+b/c==&md5=evil&x=%41 ü");
    QString error;
    const Reply reply =
        answer(CloudRequests::postAddBlock(&network, QStringLiteral("0123abcd"), block, &error), error);
    EXPECT_EQ(reply.kind, Reply::Answered);
    EXPECT_EQ(reply.mode, QLatin1String(CloudRequests::AddBlock));
    EXPECT_TRUE(CloudRequests::uploadSucceeded(reply));
    EXPECT_EQ(reply.md5, QStringLiteral("0123abcd")); // the answer names the identity uploaded for
    const QList<QJsonObject> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(QStringLiteral("query")).toString(), QStringLiteral("a=AddBlock"));
    EXPECT_EQ(FakeCloud::field(requests[0], QStringLiteral("block")), block);
    EXPECT_EQ(FakeCloud::field(requests[0], QStringLiteral("md5")), QStringLiteral("0123abcd"));
}

TEST_F(CloudRequestsTest, SameServerRedirectsArePostedAgainWithTheirBody)
{
    // The first redirect gives only a path, the second a full address with the fake server's own
    // port. Both stay on the same host, so both may be followed.
    cloud.start({FakeCloud::redirect(302, QStringLiteral("/app/scadaCloud?a=Moved")),
                 FakeCloud::redirect(307, QStringLiteral("https://127.0.0.1:{PORT}/app/scadaCloud?a=Again")),
                 FakeCloud::reply(200, "SUCCESS")});
    QString error;
    const Reply reply =
        answer(CloudRequests::postReadBlocks(&network, QStringLiteral("feed"), &error), error);
    EXPECT_EQ(reply.kind, Reply::Answered) << reply.error.toStdString();
    // Mode and md5 belong to the original question and must survive the changed query, because
    // storeChain checks the answer against them.
    EXPECT_EQ(reply.mode, QLatin1String(CloudRequests::GetBlock));
    EXPECT_EQ(reply.md5, QStringLiteral("feed"));
    const QList<QJsonObject> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 3);
    const QStringList queries{QStringLiteral("a=ReadBlocks"), QStringLiteral("a=Moved"),
                              QStringLiteral("a=Again")};
    // An HTTP client commonly turns a 302 after a POST into a GET without a body. The same body in
    // all three requests shows that this does not happen here.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].value(QStringLiteral("query")).toString(), queries[i]);
        EXPECT_EQ(requests[i].value(QStringLiteral("body")).toString(), QStringLiteral("md5=feed"));
        EXPECT_EQ(FakeCloud::header(requests[i], QStringLiteral("User-Agent")),
                  QStringLiteral("gaugedesk p3.32"));
        EXPECT_EQ(FakeCloud::header(requests[i], QStringLiteral("Content-Type")),
                  QStringLiteral("application/x-www-form-urlencoded"));
    }
}

TEST_F(CloudRequestsTest, RedirectsElsewhereOrTooOftenAreRefused)
{
    // Used six times in the last case: the first request and five followed redirects make 6
    // requests, and the sixth redirect is refused.
    const QJsonObject sameServer = FakeCloud::redirect(302, QStringLiteral("/app/scadaCloud?a=Moved"));
    const struct {
        const char *name;
        QJsonArray replies;
        int requests;
        const char *error;
    } cases[] = {
        {"other host",
         {FakeCloud::redirect(302, QStringLiteral("https://localhost:{PORT}/app/scadaCloud"))},
         1,
         "not https on"},
        {"plain http",
         {FakeCloud::redirect(301, QStringLiteral("http://127.0.0.1:{PORT}/app/scadaCloud"))},
         1,
         "not https on"},
        {"other port",
         {FakeCloud::redirect(303, QStringLiteral("https://127.0.0.1:1/app/scadaCloud"))},
         1,
         "not https on"},
        {"user info",
         {FakeCloud::redirect(302, QStringLiteral("https://x@127.0.0.1:{PORT}/app/scadaCloud"))},
         1,
         "not https on"},
        {"sixth redirect",
         {sameServer, sameServer, sameServer, sameServer, sameServer, sameServer},
         6,
         "more than 5 times"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case starts its list of requests at zero, which the exact
        // counts below rely on.
        FakeCloud server;
        server.start(c.replies);
        QString error;
        const Reply reply =
            answer(CloudRequests::postAddBlock(&network, QStringLiteral("feed"), QStringLiteral("b"), &error),
                   error);
        EXPECT_EQ(reply.kind, Reply::Failed);
        EXPECT_TRUE(reply.error.contains(QLatin1String(c.error))) << reply.error.toStdString();
        const QList<QJsonObject> requests = server.requests();
        // In the first case localhost with the same port leads back to this very server, so
        // following the redirect would show as a second request. A count of 1 proves that the form
        // data went no further.
        EXPECT_EQ(requests.size(), c.requests);
        for (const QJsonObject &request : requests)
            EXPECT_EQ(request.value(QStringLiteral("body")).toString(), QStringLiteral("md5=feed&block=b"));
    }
}

TEST_F(CloudRequestsTest, ARedirectWithoutLocationEndsSilently)
{
    // 304 lies in the redirect range but names no new address. The request then ends as a kind of
    // its own, neither answered nor failed, with its status kept and nothing posted again.
    cloud.start({FakeCloud::reply(304, QByteArray())});
    QString error;
    const Reply reply = answer(
        CloudRequests::postAddBlock(&network, QStringLiteral("feed"), QStringLiteral("b"), &error), error);
    EXPECT_EQ(reply.kind, Reply::Ended);
    EXPECT_EQ(reply.status, 304);
    EXPECT_EQ(cloud.requests().size(), 1);
}

TEST_F(CloudRequestsTest, AServerNotSignedByTheCAFileIsNotTalkedTo)
{
    cloud.start({FakeCloud::reply(200, "SUCCESS")});
    // Cleared after the server has started, so its certificate no longer has the CA file to vouch
    // for it.
    TLCloudEngine::engine().setCloudCAFile(QString());
    QString error;
    const Reply reply = answer(
        CloudRequests::postAddBlock(&network, QStringLiteral("feed"), QStringLiteral("b"), &error), error);
    EXPECT_EQ(reply.kind, Reply::Failed);
    EXPECT_FALSE(reply.error.isEmpty());
    // The connection must break off during the TLS handshake, before the form is sent. A request
    // in this list would mean that the data had already left.
    EXPECT_TRUE(cloud.requests().isEmpty());
}

TEST_F(CloudRequestsTest, AServerErrorIsAnAnswerWithoutSuccess)
{
    cloud.start({FakeCloud::reply(500, "database down")});
    QString error;
    const Reply reply = answer(
        CloudRequests::postAddBlock(&network, QStringLiteral("feed"), QStringLiteral("b"), &error), error);
    // Answered means that a reply arrived, whatever its status; Failed is kept for transfers and
    // redirects that gave none. A caller therefore has to ask uploadSucceeded and not just look at
    // the kind.
    EXPECT_EQ(reply.kind, Reply::Answered);
    EXPECT_EQ(reply.status, 500);
    EXPECT_FALSE(CloudRequests::uploadSucceeded(reply));
}

TEST_F(CloudRequestsTest, AnAnswerPastTheLargestChainIsCutOffAndDropped)
{
    const TLIdentity user = authorizedUser(QStringLiteral("eli"));
    const QByteArray kept = storedChain(user.md5()).serialize();
    // Four MiB more than the limit, so the transfer has to be cut while data is still coming in.
    cloud.start({FakeCloud::stream(CloudRequests::MaxReplyBytes + 4 * 1024 * 1024)});
    QString error;
    // Sent without answer(), which waits only once and would give up too early on this amount of
    // data.
    ASSERT_NE(CloudRequests::postReadBlocks(&network, user.md5(), &error), nullptr) << error.toStdString();
    // Some 256 MB over TLS: a loaded machine gets several of the usual waits.
    for (int wait = 0; wait < 6 && answers.isEmpty(); ++wait)
        waitUntil([this] { return !answers.isEmpty(); });
    ASSERT_EQ(answers.size(), 1);
    const Reply reply = answers.takeFirst();
    EXPECT_EQ(reply.kind, Reply::Failed);
    EXPECT_TRUE(reply.error.contains(QString::number(CloudRequests::MaxReplyBytes)))
        << reply.error.toStdString();
    // The part received up to the limit is thrown away as well, so no caller can take a cut-off
    // chain for a whole one. The local chain stays byte for byte as it was.
    EXPECT_TRUE(reply.body.isEmpty());
    EXPECT_EQ(storedChain(user.md5()).serialize(), kept);
}

TEST_F(CloudRequestsTest, AWholeChainOfTheIdentityAskedForIsStored)
{
    const TLIdentity user = authorizedUser(QStringLiteral("ola"));
    const QByteArray chain = storedChain(user.md5()).serialize();
    // With the chain gone the request carries no length or checksum, which the last check
    // confirms, and the server's answer is a whole chain from offset 0.
    ASSERT_TRUE(TLKeyStorage::keyStorage().removeBlockChain(user.md5()));
    cloud.start({chainReply(chain, user.md5())});
    QString error;
    const Reply reply = answer(CloudRequests::postReadBlocks(&network, user.md5(), &error), error);
    ASSERT_EQ(reply.kind, Reply::Answered);
    EXPECT_EQ(CloudRequests::storeChain(reply), CloudRequests::ChainOutcome::Stored);
    // Compared as serialized bytes, so that a lost, added or reordered block would show, not just
    // a wrong count.
    EXPECT_EQ(storedChain(user.md5()).serialize(), chain);
    EXPECT_EQ(cloud.requests().first().value(QStringLiteral("body")).toString(),
              QStringLiteral("md5=") + user.md5());
}

TEST_F(CloudRequestsTest, FollowingBlocksExtendTheLocalChain)
{
    const TLIdentity user = authorizedUser(QStringLiteral("per"));
    TLBlockChain local = storedChain(user.md5());
    const int localLength = local.serialize().size();
    TLBlockChain longer = local;
    ASSERT_TRUE(longer.addBlock(grantBlock(user, QStringLiteral("downloadData"), authorityKey)));
    // Leaves out the first block, which the local chain already has, so the body holds only the
    // second one.
    const QByteArray following = longer.serialize(1);
    // The offset has to equal the serialized length of the local chain. The first answer is one
    // byte too far and must change nothing; the second carries the same body at the right place
    // and is appended.
    cloud.start(
        {chainReply(following, user.md5(), localLength + 1), chainReply(following, user.md5(), localLength)});
    QString error;
    const Reply misplaced = answer(CloudRequests::postReadBlocks(&network, user.md5(), &error), error);
    EXPECT_EQ(CloudRequests::storeChain(misplaced), CloudRequests::ChainOutcome::Failed);
    // Still the single block from authorizedUser, so the second request starts from the same local
    // chain as the first.
    EXPECT_EQ(storedChain(user.md5()).blocks().size(), 1);
    const Reply reply = answer(CloudRequests::postReadBlocks(&network, user.md5(), &error), error);
    EXPECT_EQ(CloudRequests::storeChain(reply), CloudRequests::ChainOutcome::Stored);
    // The extended chain must equal the one built locally, as if both blocks had been stored at
    // once.
    EXPECT_EQ(storedChain(user.md5()).serialize(), longer.serialize());
}

TEST_F(CloudRequestsTest, ChainsThatDoNotCountAreStoredNowhere)
{
    const TLIdentity user = authorizedUser(QStringLiteral("kari"));
    const TLIdentity other = authorizedUser(QStringLiteral("nils"));
    const QByteArray kept = storedChain(user.md5()).serialize();

    TLBlockChain forged(user.md5());
    // The block is well formed and names the right identity, but its key was made a moment ago and
    // no trusted authority stands behind it.
    forged.addBlock(grantBlock(user, QStringLiteral("shell"), TLKey_Private::generate()));
    TLBlockChain foreign(user.md5());
    // The opposite case: the trusted authority did sign this block, but it grants the right to
    // another identity. A valid signature alone must not be enough.
    foreign.addBlock(grantBlock(other, QStringLiteral("shell"), authorityKey));
    QByteArray tampered = storedChain(user.md5()).serialize();
    // Flips a single bit and keeps the length, so the size cannot give the change away.
    tampered[tampered.size() - 70] = char(tampered[tampered.size() - 70] ^ 1);
    const QByteArray otherChain = storedChain(other.md5()).serialize();

    const struct {
        const char *name;
        QJsonObject reply;
        CloudRequests::ChainOutcome outcome;
    } cases[] = {
        {"signed by an unknown key", chainReply(forged.serialize(), user.md5()),
         CloudRequests::ChainOutcome::Failed},
        {"a block naming another identity", chainReply(foreign.serialize(), user.md5()),
         CloudRequests::ChainOutcome::Failed},
        {"changed bytes", chainReply(tampered, user.md5()), CloudRequests::ChainOutcome::Failed},
        {"another identity's chain", chainReply(otherChain, other.md5()),
         CloudRequests::ChainOutcome::Failed},
        {"another identity's chain under this md5", chainReply(otherChain, user.md5()),
         CloudRequests::ChainOutcome::Failed},
        {"not a chain", chainReply(kept, user.md5(), 0, QStringLiteral("text/html")),
         CloudRequests::ChainOutcome::NotAChain},
        {"empty: up to date", chainReply(QByteArray(), user.md5()), CloudRequests::ChainOutcome::UpToDate},
        {"truncated", chainReply(kept.left(kept.size() / 2), user.md5()),
         CloudRequests::ChainOutcome::Failed},
    };
    // The cases that carry another identity's chain come in two forms, one under its true md5 and
    // one under the md5 asked for; both must fail. The text/html case sends a perfectly good
    // chain, so the content type alone decides it. An empty body is no error but means that there
    // is nothing new.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCloud server;
        server.start({c.reply});
        QString error;
        const Reply reply = answer(CloudRequests::postReadBlocks(&network, user.md5(), &error), error);
        ASSERT_EQ(reply.kind, Reply::Answered);
        EXPECT_EQ(CloudRequests::storeChain(reply), c.outcome);
        EXPECT_EQ(storedChain(user.md5()).serialize(), kept);
        // The second user's chain is checked too, because an answer under that md5 might otherwise
        // be written to the identity it names instead of the one asked for.
        EXPECT_EQ(storedChain(other.md5()).serialize(), otherChain);
    }
}

TEST_F(CloudRequestsTest, ChainAnswersWithHostileHeadersStoreNothing)
{
    const TLIdentity user = authorizedUser(QStringLiteral("siv"));
    const QByteArray kept = storedChain(user.md5()).serialize();
    TLBlockChain longer = storedChain(user.md5());
    ASSERT_TRUE(longer.addBlock(grantBlock(user, QStringLiteral("downloadData"), authorityKey)));
    const QByteArray following = longer.serialize(1);
    const struct {
        const char *name;
        QByteArray length, offset;
        QString identityMD5, askedMD5;
        QByteArray body;
    } cases[] = {
        {"length no number", "12x", "0", user.md5(), user.md5(), kept},
        {"offset no number", QByteArray::number(following.size()), "", user.md5(), user.md5(), following},
        {"offset negative", QByteArray::number(following.size()), "-1", user.md5(), user.md5(), following},
        {"offset past the chain", QByteArray::number(following.size()), "99999999999", user.md5(), user.md5(),
         following},
        {"nothing asked", QByteArray::number(kept.size()), "0", QString(), QString(), kept},
        {"whole chain as following blocks", QByteArray::number(kept.size()), QByteArray::number(kept.size()),
         user.md5(), user.md5(), kept},
    };
    // The replies are filled in by hand, without a server, so the headers can hold any text at
    // all. Apart from the one thing its name states, each case is meant to be in order.
    // 99999999999 is more than a 32-bit integer holds, so a careless conversion could turn it into
    // some other offset. With nothing asked both md5 values are empty and therefore equal, so
    // comparing them is not enough. In the last case the offset fits the local chain, but the body
    // begins with its first block again instead of continuing it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        reply.kind = Reply::Answered;
        reply.mode = QLatin1String(CloudRequests::GetBlock);
        reply.contentType = CloudRequests::ChainContentType;
        reply.contentLength = c.length;
        reply.contentOffset = c.offset;
        reply.identityMD5 = c.identityMD5;
        reply.md5 = c.askedMD5;
        reply.body = c.body;
        // Failed and not NotAChain, since the content type does announce a chain; the refusal
        // comes from the headers or from the blocks themselves.
        EXPECT_EQ(CloudRequests::storeChain(reply), CloudRequests::ChainOutcome::Failed);
        EXPECT_EQ(storedChain(user.md5()).serialize(), kept);
    }
}
} // namespace

TEST(CloudUploadAnswer, SuccessIsTheWordInAnAnswerOfTwoHundredSomething)
{
    const struct {
        int status;
        QByteArray body;
        bool success;
    } cases[] = {
        {200, "SUCCESS", true},
        {200, "SUCCESS\n", true},
        {201, "stored: SUCCESS.", true},
        {200, "UNSUCCESSFUL", false},
        {200, "NOT SUCCESSFUL", false},
        {200, "SUCCESSOR", false},
        {500, "SUCCESS", false},
        {404, "<html>SUCCESS</html>", false},
        {200, "", false},
    };
    // SUCCESS has to stand as a word of its own: a full stop or line end after it is fine, but
    // letters on either side are not, so UNSUCCESSFUL and SUCCESSOR do not count. The status must
    // also be in the 200s, which is why the same word fails with 500 and 404.
    for (const auto &c : cases) {
        Reply reply;
        reply.kind = Reply::Answered;
        reply.status = c.status;
        reply.body = c.body;
        EXPECT_EQ(CloudRequests::uploadSucceeded(reply), c.success) << c.status << " " << c.body.constData();
    }
}

TEST(CloudUploadAnswer, ARefusalIsLoggedOnOneShortLine)
{
    QStringList lines;
    const DeskLog::Handler previous =
        DeskLog::setHandler([&lines](const QString &line) { lines.append(line); });
    Reply reply;
    reply.kind = Reply::Answered;
    reply.status = 200;
    // The text holds line breaks followed by something that looks like a log line, and then 100000
    // more characters, to test the escaping and the shortening together.
    reply.body = "refused\nURL: https://elsewhere/\r\n" + QByteArray(100000, 'x');
    EXPECT_FALSE(CloudRequests::uploadSucceeded(reply));
    // Put back before the first ASSERT, which would leave the test at once and keep a handler that
    // refers to the local list.
    DeskLog::setHandler(previous);
    ASSERT_EQ(lines.size(), 1);
    // Line feed and carriage return appear as \x0a and \x0d, so a server's text cannot begin a
    // line of its own in the log.
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Remote error: refused\\x0aURL: https://elsewhere/\\x0d\\x0a")))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\n')));
    EXPECT_LT(lines[0].size(), 300);
}

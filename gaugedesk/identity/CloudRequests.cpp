/*
 * Posts URL-encoded forms to the cloud server over verified TLS, sorts the answers and merges a
 * received block chain into the one in key storage. The post functions build the URL and body and
 * pass them to send(), which stores what later steps need as properties on the reply. When the
 * reply finishes, receive() reads those properties back, follows an acceptable redirect through
 * send() again, or returns the answer for its mode. Chain answers then go to storeChain() and
 * upload answers to uploadSucceeded(). The time-out is the one piece of state shared by all
 * requests.
 */
#include "CloudRequests.h"

#include "DeskLog.h"
#include "IdentityAuthorization.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLCloudSync.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

namespace
{
const char UserAgent[] = "gaugedesk p3.32";
const char FormType[] = "application/x-www-form-urlencoded";
const char RedirectsProperty[] = "redirects";
const char TooLargeProperty[] = "tooLarge";
const char TimeoutProperty[] = "timeoutMs";
// Read when a request is sent and copied onto its reply, so a later setTimeout() does not alter
// the time named in that request's error message.
int g_timeoutMs = CloudRequests::DefaultTimeoutMs;

bool validHost(const QString &host)
{
    // The first and last characters must be a letter or digit: "a" and "my-host.example" match,
    // "-a" and "a." do not. Characters such as '/', '@' and '?' match neither pattern, which keeps
    // a setting from reshaping the URL it is put into.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    static const QRegularExpression v6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    return host.size() <= 253 && (name.match(host).hasMatch() || v6.match(host).hasMatch());
}

// The TLS settings of every request: the peer verified, the CA file's certificates trusted too.
bool prepare(QNetworkRequest &request, QString *error)
{
    // Works on a copy of the default configuration, so the extra certificates apply to this
    // request and not to the whole process.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = TLCloudEngine::engine().cloudCAFile();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // A CA file that is named but yields nothing stops the request, rather than letting it go
        // on without the certificates the setting asks for.
        if (certificates.isEmpty()) {
            *error = QStringLiteral("The cloud CA file \"%1\" holds no certificate.").arg(caFile);
            return false;
        }
        tls.addCaCertificates(certificates);
    }
    request.setSslConfiguration(tls);
    // Qt must not follow redirects itself: receive() has to see the 3xx answer to check its target
    // before the body is posted again.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", UserAgent);
    return true;
}

// The one place that posts, for first requests and redirects alike, so both get the same TLS
// settings, time-out and size bound. Returns null with *error set when prepare() refuses;
// otherwise the reply is disposed of by receive().
QNetworkReply *send(QNetworkAccessManager *network, QNetworkRequest request, const QByteArray &body,
                    const QString &mode, const QString &md5, int redirects, QString *error)
{
    if (!prepare(request, error))
        return nullptr;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(FormType));
    request.setTransferTimeout(g_timeoutMs);
    QNetworkReply *reply = network->post(request, body);
    reply->setProperty(TimeoutProperty, g_timeoutMs);
    // The answer is held in memory until it ends: one that grows past the bound is cut off.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // The mark is set before abort() because abort() itself makes the reply finish, and
        // receive() must already find it then. Testing the mark also keeps later progress signals
        // from aborting twice.
        if (received > CloudRequests::MaxReplyBytes && !reply->property(TooLargeProperty).toBool()) {
            reply->setProperty(TooLargeProperty, true);
            reply->abort();
        }
    });
    // The body is kept so that a redirect can post the same bytes again.
    reply->setProperty("postData", body);
    reply->setProperty("mode", mode);
    if (!md5.isEmpty())
        reply->setProperty("md5", md5);
    reply->setProperty(RedirectsProperty, redirects);
    return reply;
}

QByteArray headerWithoutParameters(const QByteArray &value)
{
    // "text/html; charset=utf-8" becomes "text/html", so a content type can be compared whatever
    // parameters follow it.
    const int semicolon = value.indexOf(';');
    return (semicolon < 0 ? value : value.left(semicolon)).trimmed();
}

// A decimal header value; false when it is no number.
bool decimal(const QByteArray &text, qint64 *value)
{
    // Spaces around the number are dropped, and a sign is accepted: " 42 " gives 42 and "-5" gives
    // -5, so callers must deal with negative values themselves.
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    return ok && !text.trimmed().isEmpty();
}

CloudRequests::ChainOutcome failed(const QString &text)
{
    // Logging and returning the outcome in one call lets each failing step of storeChain() leave
    // in a single statement.
    DeskLog::line(text);
    return CloudRequests::ChainOutcome::Failed;
}

// A server's text on one log line: at most 200 bytes, line breaks and control bytes escaped.
void logRemoteError(const QByteArray &body)
{
    // The limit counts bytes of the body, not of the log text: an escaped byte takes four
    // characters, a line feed becoming "\x0a". Escaping zero bytes also matters because the text
    // is logged through %s, which would stop at one.
    QByteArray shown;
    for (const char c : body.left(200))
        shown += (uchar(c) < 0x20 || uchar(c) == 0x7f)
                     ? QByteArray("\\x") + QByteArray::number(uchar(c), 16).rightJustified(2, '0')
                     : QByteArray(1, c);
    if (body.size() > 200)
        shown += "...";
    DeskLog::linef("Remote error: %s", shown.constData());
}

// The block verifies and names md5 when it names an identity.
bool blockValid(const TLBlock &block, const QString &md5)
{
    if (!block.verify())
        return false;
    // A block without a subject is accepted on its verification alone; one with a subject must
    // name the identity whose chain is being handled.
    const TLIdentity subject = block.subject();
    return subject.isNull() || subject.md5() == md5;
}

// What the user is told of the blocks of one signer.
struct SignerNote {
    // The first two counts are for blocks left out and exclude each other. The last two are for
    // blocks taken, and one block can raise both: a superseding grant of an untrusted signer that
    // is also stamped ahead.
    int invalid = 0;    // blocks that do not verify or name another identity
    int notTaken = 0;   // grants of a signer not trusted here
    int takingAway = 0; // superseding grants of a signer not trusted here: taken, to take away
    int ahead = 0;      // taken, stamped past the clock's tolerance
    quint32 latest = 0; // the latest of those stamps
};

QString blocks(int count)
{
    return count == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(count);
}

QStringList notesText(const QList<QPair<QByteArray, SignerNote>> &notes)
{
    // Signers appear in the order in which they were first noted, with up to four lines each;
    // counts of zero give no line.
    QStringList text;
    for (const auto &[signer, note] : notes) {
        const QString by =
            signer.isEmpty() ? QStringLiteral("no one") : IdentityAuthorization::signerText(signer);
        if (note.invalid > 0)
            text << QStringLiteral("%1 signed by %2 not taken: not verified, or of another identity.")
                        .arg(blocks(note.invalid), by);
        if (note.notTaken > 0)
            text << QStringLiteral("%1 signed by %2 not taken: that signer is not trusted on this computer, "
                                   "and its blocks may only take permissions away.")
                        .arg(blocks(note.notTaken), by);
        if (note.takingAway > 0)
            text << QStringLiteral("%1 signed by %2, a signer not trusted on this computer, taken only to "
                                   "take permissions away.")
                        .arg(blocks(note.takingAway), by);
        if (note.ahead > 0)
            text << QStringLiteral("%1 signed by %2 stamped up to %3, past this computer's clock: they "
                                   "count only from their time.")
                        .arg(blocks(note.ahead), by,
                             QDateTime::fromSecsSinceEpoch(note.latest, Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'")));
    }
    return text;
}
} // namespace

void CloudRequests::setTimeout(int milliseconds)
{
    // Qt takes a transfer time-out of 0 as none at all, so zero and negative values become 1 ms
    // and a request can still run out of time.
    g_timeoutMs = qMax(1, milliseconds);
}

int CloudRequests::timeout()
{
    return g_timeoutMs;
}

QPair<QString, int> CloudRequests::parseServer(const QString &setting)
{
    // "host" gives port 443, "host:8443" is split at its colon, and "[::1]:8443" is split after
    // the bracket. An IPv6 address without brackets has several colons, so it stays whole, fails
    // validHost() and gets port 0.
    const QString text = setting.trimmed();
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            host = text.left(close + 1);
            const QString rest = text.mid(close + 1);
            // After the closing bracket only ":port" may follow; "[::1]8443" and "[::1]:" both
            // come back with port 0.
            if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
                return {text, 0};
            port = rest.mid(1);
            if (rest.startsWith(QLatin1Char(':')) && port.isEmpty())
                return {text, 0};
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
        if (port.isEmpty())
            return {text, 0};
    }
    // An empty setting keeps port 443 instead of 0, since it means that no server is set, which
    // actionUrl() reports with its own message.
    if (port.isEmpty())
        return {host, validHost(host) || host.isEmpty() ? 443 : 0};
    bool ok = false;
    const int number = port.toInt(&ok);
    // toInt() alone would accept a sign, so "+80" is refused by the pattern, while "00443" passes
    // as 443. The host is not checked on this path; actionUrl() does that before a request is
    // made.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!ok || !digits.match(port).hasMatch() || number < 1 || number > 65535)
        return {text, 0};
    return {host, number};
}

QUrl CloudRequests::actionUrl(const QString &action, QString *error)
{
    const TLCloudEngine &engine = TLCloudEngine::engine();
    const QString host = engine.cloudHost();
    // Tested before validHost(), which would also refuse an empty host but lead to the less
    // helpful message.
    if (host.isEmpty()) {
        *error =
            QStringLiteral("No cloud server is set: name one as \"cloudServer\" (host[:port]) in SCADA.ini.");
        return QUrl();
    }
    // Port 0, parseServer()'s mark for unusable text, is caught by the range check here.
    if (!validHost(host) || engine.cloudPort() < 1 || engine.cloudPort() > 65535) {
        *error = QStringLiteral("The cloud server \"%1\" is no host[:port].").arg(host);
        return QUrl();
    }
    QUrl url(
        QStringLiteral("https://%1:%2/app/scadaCloud?a=%3").arg(host).arg(engine.cloudPort()).arg(action),
        QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("The cloud server \"%1\" is no host[:port].").arg(host);
        return QUrl();
    }
    return url;
}

QByteArray CloudRequests::formBody(const Fields &fields)
{
    // Names are written as they are, so they must hold no '&', '=' or other reserved character.
    // Values are encoded, which matters for Base64: a bare '+' would be read as a space in a form,
    // so it goes out as "%2B". The fields md5=ab and len=120 give "md5=ab&len=120".
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += field.first.toUtf8() + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

QNetworkReply *CloudRequests::post(QNetworkAccessManager *network, const QString &action,
                                   const Fields &fields, const QString &mode, const QString &md5,
                                   QString *error)
{
    const QUrl url = actionUrl(action, error);
    if (!url.isValid())
        return nullptr;
    return send(network, QNetworkRequest(url), formBody(fields), mode, md5, 0, error);
}

QNetworkReply *CloudRequests::postReadBlocks(QNetworkAccessManager *network, const QString &md5,
                                             QString *error)
{
    // "len" and "cs" describe the serialized local chain. storeChain() accepts a partial answer
    // only at an offset equal to that same length, so both must use the same serialization.
    // Without a stored chain the md5 goes alone.
    Fields fields{{QStringLiteral("md5"), md5}};
    TLBlockChain local;
    if (TLKeyStorage::keyStorage().retrieveBlockChain(md5, local)) {
        const QByteArray bytes = local.serialize();
        if (!bytes.isEmpty()) {
            fields.append({QStringLiteral("len"), QString::number(bytes.size())});
            fields.append({QStringLiteral("cs"), TLCloudEngine::calcMD5(bytes)});
        }
    }
    return post(network, QStringLiteral("ReadBlocks"), fields, QLatin1String(GetBlock), md5, error);
}

QNetworkReply *CloudRequests::postAddBlock(QNetworkAccessManager *network, const QString &md5,
                                           const QString &blockText, QString *error)
{
    return post(network, QStringLiteral("AddBlock"),
                {{QStringLiteral("md5"), md5}, {QStringLiteral("block"), blockText}}, QLatin1String(AddBlock),
                md5, error);
}

QNetworkReply *CloudRequests::postAddPubKey(QNetworkAccessManager *network, const QString &md5,
                                            const QByteArray &publicKey, QString *error)
{
    // The identity goes into the body but not onto the reply, so receive() returns an empty md5
    // for this kind, and storeChain() would refuse such a reply.
    return post(
        network, QStringLiteral("AddPubKey"),
        {{QStringLiteral("md5"), md5}, {QStringLiteral("key"), QString::fromLatin1(publicKey.toBase64())}},
        QLatin1String(AddPubKey), QString(), error);
}

CloudRequests::Reply CloudRequests::receive(QNetworkReply *reply, QNetworkAccessManager *network)
{
    // The result starts as Failed, so each early return that only fills in error is already a
    // failure to the caller.
    Reply result;
    if (!reply) {
        TLCloudSync::checkReplyServer(reply, result.status, result.error);
        return result;
    }
    // Deletion waits for the event loop, so the reply can still be read throughout this function.
    reply->deleteLater();
    // Must come before the cancellation test: the abort for size also ends as
    // OperationCanceledError and would be reported as a time-out.
    if (reply->property(TooLargeProperty).toBool()) {
        result.error =
            QStringLiteral("The cloud server's answer passed %1 bytes; it was dropped.").arg(MaxReplyBytes);
        DeskLog::line(result.error);
        return result;
    }
    // Nothing else aborts a request: a cancelled one ran out of time.
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        // Rounded up to whole seconds: 30000 ms reads as 30, 1500 ms as 2, and a very short
        // time-out as 1 rather than 0.
        result.error = QStringLiteral("The cloud server did not answer within %1 seconds.")
                           .arg((reply->property(TimeoutProperty).toInt() + 999) / 1000);
        DeskLog::line(result.error);
        return result;
    }
    if (!TLCloudSync::checkReplyServer(reply, result.status, result.error))
        return result;
    result.body = reply->readAll();
    const QUrl url = reply->request().url();
    DeskLog::linef("URL: %s", qUtf8Printable(url.toString()));
    result.mode = reply->property("mode").toString();
    result.md5 = reply->property("md5").toString();

    if (result.status >= 300 && result.status <= 399) {
        const QByteArray location = reply->rawHeader("Location");
        if (location.isEmpty()) {
            result.kind = Reply::Ended;
            return result;
        }
        DeskLog::linef("REDIRECTED: %s", location.constData());
        const QUrl target = url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host() != url.host() ||
            target.port(443) != url.port(443) || !target.userInfo().isEmpty()) {
            result.error =
                QStringLiteral("The cloud server sent the request to \"%1\", which is not https on %2:%3; "
                               "it was not sent there.")
                    .arg(QString::fromLatin1(location), url.host())
                    .arg(url.port(443));
            return result;
        }
        const int redirects = reply->property(RedirectsProperty).toInt();
        // The count is of redirects already followed: the first request carries 0, and a reply
        // carrying 5 is not followed again, so one request leads to at most six posts.
        if (redirects >= MaxRedirects) {
            result.error =
                QStringLiteral("The cloud server redirected the request more than %1 times; it was not "
                               "sent again.")
                    .arg(MaxRedirects);
            return result;
        }
        QNetworkRequest again(target);
        again.setRawHeader("Content-Type", FormType);
        // The new reply is not kept here: it finishes through the same manager and comes back to
        // receive(), which reads its properties and deletes it.
        if (!send(network, again, reply->property("postData").toByteArray(), result.mode, result.md5,
                  redirects + 1, &result.error))
            return result;
        result.kind = Reply::Redirected;
        return result;
    }

    // Answered does not mean success: the status is passed on, and uploadSucceeded() tests it for
    // 2xx itself.
    result.kind = Reply::Answered;
    result.contentType = headerWithoutParameters(reply->rawHeader("Content-Type"));
    result.contentLength = reply->rawHeader("Content-Length");
    result.contentOffset = reply->rawHeader("Content-Offset");
    result.identityMD5 = QString::fromLatin1(reply->rawHeader("TLIdentityMD5")).trimmed();
    return result;
}

CloudRequests::ChainOutcome CloudRequests::storeChain(const Reply &reply, QStringList *notices)
{
    // Cleared first, so that an early return cannot leave the notes of a previous call.
    if (notices)
        notices->clear();
    if (reply.contentType != ChainContentType) {
        logRemoteError(reply.body);
        return ChainOutcome::NotAChain;
    }
    qint64 length = 0;
    qint64 offset = 0;
    if (!decimal(reply.contentLength, &length) || !decimal(reply.contentOffset, &offset))
        return failed(QStringLiteral("Blockchain reply without a decimal Content-Length and Content-Offset"));
    DeskLog::linef("got blockchain contentLength %lld contentOffset %lld md5 %s", length, offset,
                   qUtf8Printable(reply.identityMD5));
    // An answer for another identity must not reach this one's storage. The empty case is tested
    // on its own because two empty texts would compare as equal.
    if (reply.identityMD5 != reply.md5 || reply.md5.isEmpty())
        return failed(QStringLiteral("Blockchain of %1 came for %2").arg(reply.identityMD5, reply.md5));
    // A length of zero or less means there is nothing to add, so storage is not touched.
    if (length < 1) {
        DeskLog::linef("Blockchain %s up to date!", qUtf8Printable(reply.md5));
        return ChainOutcome::UpToDate;
    }

    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    TLBlockChain local(reply.md5);
    const bool hasLocal = storage.retrieveBlockChain(reply.md5, local);
    QList<TLBlock> answer;
    QString error;
    // With 1200 bytes stored, only offset 1200 is accepted. A negative offset also lands here and
    // fails, as no size can equal it. The new blocks are parsed into a chain of their own, so a
    // bad body leaves the local one unchanged.
    if (offset != 0) {
        if (!hasLocal)
            return failed(QStringLiteral("Failed to load existing blockchain"));
        // The blocks follow the local chain only when they start where it ends.
        TLBlockChain following(reply.md5);
        if (offset != local.serialize().size() || !following.addBlocks(reply.body, &error))
            return failed(QStringLiteral("Failed to add to blockchain"));
        answer = local.blocks() + following.blocks();
    } else {
        TLBlockChain whole;
        // This chain is created without an md5, so the identity read from the body itself has to
        // match the one asked for.
        if (!whole.deserialize(reply.body, &error) || whole.md5() != reply.md5)
            return failed(QStringLiteral("Failed to deserialize blockchain"));
        answer = whole.blocks();
    }
    // Each block once, at its first place, then the blocks of the stored chain that the answer
    // lacks: a grant that superseded others here stays in force whatever the server sends.
    QSet<QByteArray> localForms;
    // Blocks are compared by serialized form. The same call with the same argument is used for
    // both sets and for the lookup below; changing one of them would make stored blocks look new.
    for (const TLBlock &block : local.blocks())
        localForms.insert(block.serialize(false));
    QList<TLBlock> merged;
    QSet<QByteArray> seen;
    // With A, B, C stored and an answer of A, C, D, the list is A, C, D, A, B, C and the merged
    // result A, C, D, B.
    answer += local.blocks();
    for (const TLBlock &block : std::as_const(answer)) {
        const QByteArray form = block.serialize(false);
        if (!seen.contains(form)) {
            seen.insert(form);
            merged.append(block);
        }
    }
    // Each new block is taken on its own: one that does not verify or names another identity,
    // or a signer not trusted here, never keeps the rest out; that signer may only take
    // permissions away.
    const TLTrust::CountScope count;
    // Read once, so that all blocks of this answer are measured against the same moment.
    const qint64 now = TLCloudEngine::engine().secondsNow();
    QList<QPair<QByteArray, SignerNote>> notes;
    // Finds a signer's note or adds an empty one. The reference holds only until the next append,
    // which may move the list, so it must not be kept across another call.
    const auto noteOf = [&notes](const QByteArray &signer) -> SignerNote & {
        for (auto &[key, note] : notes)
            if (key == signer)
                return note;
        notes.append({signer, SignerNote()});
        return notes.last().second;
    };
    QList<TLBlock> taken;
    bool anyNew = false;
    for (const TLBlock &block : std::as_const(merged)) {
        // Blocks already stored skip the checks below: a signer who has since lost trust does not
        // cost the chain blocks it took earlier.
        const bool held = localForms.contains(block.serialize(false));
        if (!held) {
            // Verification comes first, so a superseding grant that fails it is counted as invalid
            // and never gets the exception made for untrusted signers.
            if (!blockValid(block, reply.md5)) {
                ++noteOf(block.signerKey()).invalid;
                continue;
            }
            if (!TLTrust::isTrustedSigner(block.signerKey())) {
                if (!block.supersedes()) {
                    ++noteOf(block.signerKey()).notTaken;
                    continue;
                }
                ++noteOf(block.signerKey()).takingAway;
            }
            // A stamp too far ahead does not keep the block out; it is only noted, with the latest
            // such time per signer.
            if (!TLTrust::due(block.time(), now)) {
                SignerNote &note = noteOf(block.signerKey());
                ++note.ahead;
                note.latest = std::max(note.latest, block.time());
            }
            anyNew = true;
        }
        taken.append(block);
    }
    // Counted after the refused blocks were dropped, so those cannot fill up the chain. This
    // return comes before *notices is set, so the caller's list stays empty.
    if (taken.size() > TLBlockChain::MaxBlocks)
        return failed(
            QStringLiteral("Blockchain %1 would hold %2 different blocks, more than the %3 a chain can hold: "
                           "the chain stored here is kept as it was")
                .arg(reply.md5)
                .arg(taken.size())
                .arg(TLBlockChain::MaxBlocks));
    // Filled in before the next failure return, so the user learns which signers' blocks were
    // refused even when nothing gets stored.
    if (notices)
        *notices = notesText(notes);
    for (const QString &line : notesText(notes))
        DeskLog::linef("Blockchain %s: %s", qUtf8Printable(reply.md5), qUtf8Printable(line));
    // Both conditions are needed. If nothing is new and nothing was left out, the answer only
    // repeats stored blocks, and the chain is stored again as a success.
    if (!anyNew && taken.size() < merged.size())
        return failed(QStringLiteral("Blockchain %1 brings no block that can be taken: each new one does not "
                                     "verify, names another identity or is not signed by a trusted authority")
                          .arg(reply.md5));
    // The chain is rebuilt in full and handed over in one call; until then the failures above
    // leave storage as it was.
    TLBlockChain chain(reply.md5);
    for (const TLBlock &block : std::as_const(taken))
        chain.addBlock(block);
    DeskLog::line(QStringLiteral("Storing blockchain"));
    if (!storage.storeBlockChain(reply.md5, chain))
        return failed(QStringLiteral("Failed to store blockchain"));
    return ChainOutcome::Stored;
}

bool CloudRequests::uploadSucceeded(const Reply &reply)
{
    // "SUCCESS" as a word of a 2xx answer: "UNSUCCESSFUL" or an error page naming it is no success.
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (reply.status >= 200 && reply.status <= 299) {
        // The search goes on one byte further after each rejected match, so "UNSUCCESSFUL, then
        // SUCCESS" is still accepted for its last word. Case matters, while digits and punctuation
        // next to the word do not.
        for (qsizetype at = reply.body.indexOf("SUCCESS"); at >= 0;
             at = reply.body.indexOf("SUCCESS", at + 1)) {
            const qsizetype end = at + 7;
            // The test for the end of the body must come first, since at(end) would be out of
            // range when "SUCCESS" is the last word.
            if ((at == 0 || !isLetter(reply.body.at(at - 1))) &&
                (end == reply.body.size() || !isLetter(reply.body.at(end))))
                return true;
        }
    }
    // Reached for every refusal, including a non-2xx answer that does contain the word.
    logRemoteError(reply.body);
    return false;
}

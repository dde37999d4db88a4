// The identity forms' HTTPS form posts to the cloud server's "/app/scadaCloud" and the handling
// every form gives their replies. Widget-free: a form owns the QNetworkAccessManager, connects
// its finished() to its handleReply slot, calls receive() there and shows what it reports.
//
// Server: the engine's host and port ("cloudServer" = host[:port], port 443 by default); the
// peer's certificate is verified (the engine's cloud CA file adds trusted certificates). Bodies
// are URL-form text, every value percent-encoded. Each reply carries the properties "postData"
// (the body posted), "mode" (the reply kind) and, for ReadBlocks, "md5".
//
// Redirects (3xx with "Location") are posted again with the same body and properties, only to
// https on the same host and port, at most MaxRedirects times; other targets are refused.
#pragma once

#include "TLBlock.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace CloudRequests
{
constexpr int MaxRedirects = 5;
// The largest answer taken in: the largest chain form the key storage keeps. A server that
// sends more has its answer cut off and dropped.
constexpr qint64 MaxReplyBytes = TLBlockChain::MaxFormSize;
// A request whose transfer stands still this long ends as failed ("did not answer").
constexpr int DefaultTimeoutMs = 30000;
// The time-out of requests sent from now on (tests shorten it).
void setTimeout(int milliseconds);
int timeout();
constexpr const char *ChainContentType = "application/vnd.kestrova.blockchain";
// Reply kinds (the "mode" property).
constexpr const char *GetBlock = "getBlock";
constexpr const char *AddBlock = "addBlock";
constexpr const char *AddPubKey = "addPubKey";

// The host and port of a "cloudServer" setting ("host", "host:port", "[v6]:port"); port 443 when
// none is given. Port 0 when the text is no host[:port] (refused when a request is made).
QPair<QString, int> parseServer(const QString &setting);

// "https://host:port/app/scadaCloud?a=<action>" on the engine's server; an invalid URL and
// *error when no server is set or its setting is no host[:port].
QUrl actionUrl(const QString &action, QString *error);

using Fields = QList<QPair<QString, QString>>;
// "name=value&..." with each value percent-encoded.
QByteArray formBody(const Fields &fields);

// Posts the fields to the action; the reply carries "postData", "mode" and, when md5 is given,
// "md5". Null (and *error) when nothing was sent: no usable server or CA file.
QNetworkReply *post(QNetworkAccessManager *network, const QString &action, const Fields &fields,
                    const QString &mode, const QString &md5, QString *error);
// ReadBlocks for the identity: "md5", and "len"/"cs" of the local chain when one is stored.
QNetworkReply *postReadBlocks(QNetworkAccessManager *network, const QString &md5, QString *error);
// AddBlock: "md5" and the block text.
QNetworkReply *postAddBlock(QNetworkAccessManager *network, const QString &md5, const QString &blockText,
                            QString *error);
// AddPubKey: "md5" and the public key in Base64 (reply kind "addPubKey").
QNetworkReply *postAddPubKey(QNetworkAccessManager *network, const QString &md5, const QByteArray &publicKey,
                             QString *error);

struct Reply {
    enum Kind {
        Failed,     // show the "Error" box with error
        Redirected, // posted again; the answer comes back to the same slot
        Ended,      // a redirect without "Location": nothing to do
        Answered,   // dispatch on mode
    };
    Kind kind = Failed;
    QString error;
    int status = 0;
    QString mode;
    QString md5;
    QByteArray body;
    // Headers of a block-chain answer.
    QByteArray contentType;   // without parameters
    QByteArray contentLength; // raw texts; empty when absent
    QByteArray contentOffset;
    QString identityMD5;
};
// The steps every form takes on a reply: server check, the body ("URL: %s"), redirects
// ("REDIRECTED: %s"). The reply is deleted later.
Reply receive(QNetworkReply *reply, QNetworkAccessManager *network);

enum class ChainOutcome {
    Stored,    // the chain is current
    UpToDate,  // the chain is current
    NotAChain, // "Remote error": ask again for the current identity's chain
    Failed,    // not loaded, extended, verified or stored: ask again for reply.md5's chain
};
// "getBlock": stores the chain of the answer in the key storage only when "TLIdentityMD5" is the
// md5 asked for. Each block is kept once, at its first place; blocks of the stored chain that
// the answer lacks are kept after its blocks. Each new block is taken on its own: one that
// verifies, names no other identity and whose signer is trusted now, or such a superseding
// grant of a signer not trusted here (it may only take rights away, TLTrust.h); other new
// blocks are not taken. *notices (when given) tells the user, per signer, the blocks not taken,
// those taken only to take rights away, and those stamped past the clock's tolerance (they
// count from their time). Failed when blocks were left out and none was taken. A chain that
// would hold more than TLBlockChain::MaxBlocks different blocks is refused and the stored one
// kept.
ChainOutcome storeChain(const Reply &reply, QStringList *notices = nullptr);

// Upload answers (AddBlock, AddPubKey): "SUCCESS" in the body; otherwise "Remote error: %s".
bool uploadSucceeded(const Reply &reply);
} // namespace CloudRequests

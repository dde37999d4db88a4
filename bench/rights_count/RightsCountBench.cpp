// Benchmark: the rights of an identity counted (IdentityAuthorization::heldRights, as the
// permission editor and the identity manager count them) when its chain holds n blocks signed
// by authority B and B's chain holds n blocks signed by authority A, an anchor. Prints, per n,
// the time of one count, the chain files it read and, to compare, the time of one signature
// check per block of both chains (target: a count of two 1,024-block chains under 250 ms).
//   rights_count_bench [rounds, default 5]
#include "IdentityAuthorization.h"
#include "PermissionNames.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// Builds an identity whose name is its path without the leading slash, "/A" giving "A". The public
// key and the rights go in before sign(), so the signature is made over the finished identity.
// Passing the same key as own and signer gives a self-signed one.
TLIdentity signedIdentity(int type, const QString &path, const TLKey_Private &own,
                          const TLKey_Private &signer, const QStringList &rights = {})
{
    TLIdentity identity = TLIdentity::create(type, path, path.mid(1), QStringLiteral("Nordal"),
                                             QStringLiteral("Crew"), {}, {}, {}, false, {});
    identity.setPublicKey(own.publicKey());
    for (const QString &right : rights)
        identity.permissions().addChildPermission(right, QString());
    identity.sign(signer);
    return identity;
}

// Makes a chain of n blocks about subject, each granting one right and signed by signer. Block 0
// grants first, the others right1 to right(n-1), so no two numbered rights repeat, and the block
// times rise by one from start.
TLBlockChain chainOf(const TLIdentity &subject, int n, const TLKey_Private &signer, const QString &first,
                     quint32 start)
{
    TLBlockChain chain(subject.md5());
    for (int i = 0; i < n; ++i) {
        const QString right = i == 0 ? first : QStringLiteral("right%1").arg(i);
        TLBlock block(QByteArray(), TLBlock::Grant, start + quint32(i),
                      {TLBlockElement(subject), TLBlockElement(TLPermission(right, QString()))});
        block.sign(signer);
        chain.addBlock(block);
    }
    return chain;
}

// Takes the list by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: of 4 the third smallest. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number makes atoi return 0, which becomes 1 round, so median() has at least
    // one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%6s %12s %12s %14s %8s\n", "n", "count ms", "chain reads", "2n checks ms", "rights");
    for (const int n : {10, 100, TLBlockChain::MaxBlocks}) {
        QTemporaryDir folder;
        TLKeyStorage &storage = TLKeyStorage::keyStorage();
        storage.setFolder(folder.filePath(QStringLiteral("store")));
        const TLKey_Private aKey = TLKey_Private::generate(), bKey = TLKey_Private::generate(),
                            userKey = TLKey_Private::generate();
        // A signs itself and carries authorizeUsers directly. B and the user are created without
        // rights: B is granted authorizeUsers in block 0 of bChain, and the user's grants are
        // signed by B.
        const TLIdentity a = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/A"), aKey, aKey,
                                            {PermissionNames::authorizeUsers});
        TLCloudEngine::engine().setTrustAnchors({a});
        const TLIdentity b = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/B"), bKey, aKey);
        const TLIdentity user = signedIdentity(TLIdentity::User, QStringLiteral("/user"), userKey, bKey);
        // The start times lie 100,000 apart, far more than n, so each grant to B is dated before
        // the first grant B signs.
        const TLBlockChain bChain = chainOf(b, n, aKey, PermissionNames::authorizeUsers, 1700000000u);
        const TLBlockChain userChain = chainOf(user, n, bKey, QStringLiteral("endUser"), 1700100000u);
        if (!storage.storeIdentity(b) || !storage.storeIdentity(user) ||
            !storage.storeBlockChain(b.md5(), bChain) || !storage.storeBlockChain(user.md5(), userChain)) {
            std::fprintf(stderr, "the store could not be made\n");
            return 1;
        }
        QList<double> counts, checks;
        quint64 reads = 0;
        qsizetype rights = 0;
        for (int round = 0; round < rounds; ++round) {
            // chainReads() is a running total, so the difference gives this round's reads; the
            // last round's figure is printed.
            const quint64 before = storage.chainReads();
            QElapsedTimer timer;
            timer.start();
            rights = IdentityAuthorization::heldRights(user.md5()).size();
            counts << timer.nsecsElapsed() / 1e6;
            reads = storage.chainReads() - before;
            timer.restart();
            int valid = 0;
            for (const TLBlockChain *chain : {&bChain, &userChain})
                for (const TLBlock &block : chain->blocks())
                    valid += block.verify() ? 1 : 0;
            checks << timer.nsecsElapsed() / 1e6;
            // Both chains hold n blocks, so n = 10 must give 20 valid signatures; otherwise the
            // comparison time would mean nothing.
            if (valid != 2 * n)
                return 1;
        }
        std::printf("%6d %12.1f %12llu %14.1f %8lld\n", n, median(counts),
                    static_cast<unsigned long long>(reads), median(checks), static_cast<long long>(rights));
        // The storage object outlives this pass, so it lets go of the folder before QTemporaryDir
        // deletes it at the closing brace.
        storage.setFolder(QString());
    }
    return 0;
}

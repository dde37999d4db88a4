/*
 * Turns pictures into identity requests and judges them against the key storage. There are two
 * ways in: pictureCode gives the raw bytes of a Jab code, while readRequest goes through QR codes
 * and has RequestPayload parse their bytes into an identity. Both start at the picture's own size
 * and scale only when that fails. standing looks an identity up but stores nothing, and no
 * function keeps state between calls.
 */
#include "RequestImport.h"

#include "Jab.h"
#include "QrReader.h"
#include "RequestPayload.h"
#include "TLIdentity.h"
#include "TLKeyStorage.h"

#include <QtGui/QImage>

QString RequestImport::normalCode(const QString &typed)
{
    QString code;
    for (const QChar c : typed.toUpper()) {
        if (code.size() == 6)
            break;
        if (c.isLetterOrNumber())
            code.append(c);
    }
    return code;
}

QList<QSize> RequestImport::trialSizes(const QSize &picture)
{
    QList<QSize> sizes;
    double factor = 1.0;
    QSize trial = picture;
    // For 400x300 the list is 400x300, 300x225, 200x150 and 100x75, then factor 0 ends the loop.
    // For 120x100 the third size would be 60x50, and a side of exactly 50 already stops it.
    while (trial.width() > 50 && trial.height() > 50 && factor > 0) {
        sizes.append(trial);
        factor -= 0.25;
        const QSize box(int(picture.width() * factor), int(picture.height() * factor));
        trial = picture.scaled(box, Qt::KeepAspectRatio);
    }
    return sizes;
}

QSize RequestImport::importSize(const QSize &picture)
{
    const int longer = qMax(picture.width(), picture.height());
    if (longer <= 0)
        return {};
    // Smaller pictures are enlarged too: 320x200 becomes 640x400. The sides are cut to whole
    // pixels, so 2000x2 gets height 0, which pictureCode treats as nothing to scale to.
    const double factor = 640.0 / longer;
    return QSize(int(picture.width() * factor), int(picture.height() * factor));
}

QByteArray RequestImport::pictureCode(const QImage &picture)
{
    const QByteArray data = decodeJabFromQImage(picture);
    if (!data.isEmpty())
        return data;
    const QSize scaled = importSize(picture.size());
    if (scaled.isEmpty() || scaled == picture.size())
        return {};
    return decodeJabFromQImage(picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

RequestImport::Standing RequestImport::standing(const TLIdentity &identity)
{
    if (identity.isNull() || !identity.verify())
        return Standing::NotARequest;
    if (identity.signerKey() != identity.publicKey())
        return Standing::AlreadySigned;
    const TLIdentity stored = TLKeyStorage::keyStorage().findIdentityByMD5(identity.md5());
    if (stored.isNull())
        return Standing::New;
    // The signer of the stored copy decides here, since the shown one is known to be signed by its
    // own key at this point.
    return stored.signerKey() == stored.publicKey() ? Standing::PendingStored : Standing::SignedStored;
}

namespace
{
TLIdentity readOnce(const QImage &picture, QByteArray *payload,
                    const std::function<void(const QString &)> &log)
{
    const QrReader::Scan scan = QrReader::read(picture);
    if (!scan.read)
        return TLIdentity();
    // Cleared only once a picture was read, so a failed trial leaves the bytes of an earlier one
    // in place. With several codes in one picture the last one decoded is the one parsed.
    payload->clear();
    for (const QrReader::Code &code : scan.codes) {
        if (!code.error.isEmpty()) {
            log(QStringLiteral("QR decode error: %1").arg(code.error));
            continue;
        }
        *payload = code.bytes;
        log(QStringLiteral("QR contents: %1").arg(QString::fromLatin1(code.bytes.toBase64())));
        log(QStringLiteral("ECC: %1").arg(QChar::fromLatin1(code.ecc)));
    }
    QString why;
    const TLIdentity identity = RequestPayload::parse(*payload, &why);
    if (identity.isNull() && !payload->isEmpty())
        log(QStringLiteral("QR import: %1").arg(why));
    return identity;
}
} // namespace

TLIdentity RequestImport::readRequest(const QImage &picture, QByteArray *payload,
                                      const std::function<void(const QString &)> &log)
{
    TLIdentity identity = readOnce(picture, payload, log);
    if (!identity.isNull())
        return identity;
    for (const QSize &trial : trialSizes(picture.size())) {
        log(QStringLiteral("QR import: original %1x%2, trying image size %3x%4")
                .arg(picture.width())
                .arg(picture.height())
                .arg(trial.width())
                .arg(trial.height()));
        identity =
            readOnce(picture.scaled(trial, Qt::IgnoreAspectRatio, Qt::FastTransformation), payload, log);
        if (!identity.isNull())
            return identity;
    }
    return TLIdentity();
}

#include "RequestImport.h"

#include "TLIdentity.h"
#include "TLKeyStorage.h"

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
    const double factor = 640.0 / longer;
    return QSize(int(picture.width() * factor), int(picture.height() * factor));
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
    return stored.signerKey() == stored.publicKey() ? Standing::PendingStored : Standing::SignedStored;
}

// Widget-free steps of importing an identity request: the request code's normal form, the
// sizes a clipboard picture is tried at, and how a shown request stands against the store.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <functional>

class QImage;
class TLIdentity;

namespace RequestImport
{
// Upper case, letters and digits only, at most six of them.
QString normalCode(const QString &typed);
// After the picture's own size: its size times 1.0, 0.75, 0.5 and 0.25, each fitted with the
// picture's aspect ratio, while both sides stay above 50 pixels.
QList<QSize> trialSizes(const QSize &picture);
// A picture scaled so that its longer side is 640 pixels.
QSize importSize(const QSize &picture);
// The bytes of the code in a picture file's image: read at its own size, where every module
// of a request picture keeps its pixels, then (a photograph) scaled to importSize. Empty when
// neither reads.
QByteArray pictureCode(const QImage &picture);

// The request in a QR code of a picture: read as it is, then at the trial sizes, until a code
// carries a request signed by its own key. *payload keeps the last code decoded in the last
// picture read; log gets the reader's lines. Null when no trial finds one.
TLIdentity readRequest(const QImage &picture, QByteArray *payload,
                       const std::function<void(const QString &)> &log);

enum class Standing {
    NotARequest,   // does not verify with its own key
    AlreadySigned, // signed by another key
    New,           // a request the store does not hold: may be imported
    PendingStored, // the store holds it unsigned by an authority
    SignedStored,  // the store holds it signed by an authority
};
Standing standing(const TLIdentity &identity);
} // namespace RequestImport

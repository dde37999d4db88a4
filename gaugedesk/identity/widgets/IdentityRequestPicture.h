// The picture of an identity request: the code enlarged four times on a white page of close
// to 3:4, corner marks, the requester's name, group, company and contacts above it and the
// memo below.
#pragma once

#include <QtCore/QRect>
#include <QtGui/QImage>

class QFont;
class TLIdentity;

namespace IdentityRequestPicture
{
struct Geometry {
    int width = 0;
    int height = 0;
    QRect code; // where the enlarged code lies
};
Geometry geometry(const QSize &codeSize);
// Null when the code image is null.
QImage paint(const TLIdentity &identity, const QImage &code, const QFont &font);
} // namespace IdentityRequestPicture

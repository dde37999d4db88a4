/*
 * Lays out and paints the page for an identity request. The geometry depends on the size of the
 * code alone, and the painting takes its positions for the code, the corner marks and the memo
 * from it. The text is spaced by the height of the given font, so a larger font moves the lines
 * closer to the code without the page growing.
 */
#include "IdentityRequestPicture.h"

#include "TLIdentity.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPen>

IdentityRequestPicture::Geometry IdentityRequestPicture::geometry(const QSize &codeSize)
{
    Geometry g;
    const int w = codeSize.width();
    const int h = codeSize.height();
    g.width = 4 * w + 100;
    // The height aims at 4/3 of the width, rounded, and the rest is split evenly above and below
    // the code. A code of 100 x 100 gives a width of 500, n = 667, a = 133 and a height of 666:
    // the halving drops the odd pixel, so the code stays centred.
    const int n = int(float(g.width) * 1.3333334f + 0.5f);
    const int a = (n - 4 * h) / 2;
    g.height = 4 * h + 2 * a;
    g.code = QRect(50, a, 4 * w, 4 * h);
    return g;
}

QImage IdentityRequestPicture::paint(const TLIdentity &identity, const QImage &code, const QFont &font)
{
    if (code.isNull())
        return {};
    const Geometry g = geometry(code.size());
    const int W = g.width;
    const int H = g.height;
    QImage picture(W, H, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    // Modules stay sharp: no smoothing when enlarging.
    painter.drawImage(g.code, code);

    // The pen is 10 wide and the marks run about 5 pixels inside the edge, so the stroke just
    // reaches the border. The square caps fill the corners where two marks meet.
    painter.setPen(QPen(Qt::black, 10, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QLine marks[] = {
        {5, 5, 80, 5},
        {5, 5, 5, 80},
        {W - 6, 5, W - 71, 5},
        {W - 6, 5, W - 6, 80},
        {5, H - 6, 80, H - 6},
        {5, H - 6, 5, H - 71},
        {W - 6, H - 6, W - 71, H - 6},
        {W - 6, H - 6, W - 6, H - 71},
    };
    for (const QLine &mark : marks)
        painter.drawLine(mark);

    // Text needs a plain pen again after the wide one of the marks.
    painter.setPen(Qt::black);
    const int L = QFontMetrics(font).height();
    QStringList lines{QStringLiteral("Name: %1").arg(identity.name()),
                      QStringLiteral("Group: %1").arg(identity.group()),
                      QStringLiteral("Company: %1").arg(identity.organisation())};
    if (!identity.phone().isEmpty())
        lines << QStringLiteral("Phone: %1").arg(identity.phone());
    if (!identity.email().isEmpty())
        lines << QStringLiteral("Email: %1").arg(identity.email());
    // y is the baseline of a line, not its top: with a font height of 16 the lines stand at 31,
    // 47, 63 and so on. Absent contacts leave no gap, since they never enter the list.
    int y = L + 15;
    for (const QString &line : lines) {
        painter.drawText(15, y, line);
        y += L;
    }
    if (!identity.notes().isEmpty()) {
        // The memo gets the space from 10 pixels under the code to one line above the lower edge.
        // QRect::bottom() is the last row inside the code, hence the extra 1. The text is aligned
        // to the bottom, so a short memo sits low on the page.
        const QRect memo(QPoint(15, g.code.bottom() + 1 + 10), QPoint(W - 16, H - L - 6));
        painter.drawText(memo, Qt::AlignBottom | Qt::AlignLeft | Qt::TextWordWrap,
                         QStringLiteral("Memo: %1").arg(identity.notes()));
    }
    return picture;
}

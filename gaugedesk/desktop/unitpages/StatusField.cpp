// A status reading that shrinks by cutting its text instead of overlapping its neighbours.
#include "StatusField.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>

namespace
{
// Frame and the line edit's own side margins together.
constexpr int SideRoom = 8;
constexpr int MinimumWidth = 32;
constexpr int PreferredWidth = 60;
} // namespace

StatusField::StatusField(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QLineEdit::textChanged, this, [this] {
        updateGeometry();
        followText();
    });
}

bool StatusField::isCut() const
{
    return fontMetrics().horizontalAdvance(text()) + SideRoom > width();
}

QSize StatusField::minimumSizeHint() const
{
    return QSize(MinimumWidth, QLineEdit::minimumSizeHint().height());
}

QSize StatusField::sizeHint() const
{
    // As wide as the text, up to what the widest integer reading needs (a unit may send 1e38).
    const int widest = fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 2 * SideRoom;
    const int wanted = fontMetrics().horizontalAdvance(text()) + 2 * SideRoom;
    return QSize(qBound(PreferredWidth, wanted, widest), QLineEdit::sizeHint().height());
}

void StatusField::followText()
{
    const QString tip = isCut() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void StatusField::paintEvent(QPaintEvent *event)
{
    if (!isCut()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect area = rect().adjusted(SideRoom / 2, 0, -SideRoom / 2, 0);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(area, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

void StatusField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    followText();
}

// A label that cuts its line with "…" instead of widening or overlapping.
#include "ElidedLabel.h"

#include <QtGui/QPainter>

ElidedLabel::ElidedLabel(QWidget *parent, ToolTip toolTip) : ElidedLabel(QString(), parent, toolTip) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, ToolTip toolTip)
    : QLabel(text, parent), m_toolTip(toolTip)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::oneLine() const
{
    return QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QRect ElidedLabel::textArea() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

bool ElidedLabel::isCut() const
{
    return fontMetrics().horizontalAdvance(oneLine()) + 1 > textArea().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height() + 2 * margin());
}

QSize ElidedLabel::sizeHint() const
{
    // One pixel more than the rounded advance: the eliding measures in fractions.
    return QSize(fontMetrics().horizontalAdvance(oneLine().left(200)) + 1 + 2 * margin(),
                 minimumSizeHint().height());
}

void ElidedLabel::followToolTip()
{
    if (m_toolTip != ToolTip::WholeTextWhenCut)
        return;
    const QString tip = isCut() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    followToolTip();
    // A whole line is the label's own (with its selection, when the text is selectable).
    if (!isCut() && !text().contains(QLatin1Char('\n'))) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = textArea();
    painter.setPen(palette().color(foregroundRole()));
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(area, int(horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter,
                     fontMetrics().elidedText(oneLine(), Qt::ElideRight, area.width()));
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    followToolTip();
}

/*
 * Keeps the whole text in QLabel and shortens it only while painting. Size hints and painting both
 * start from the text with its line breaks replaced, so the label is measured as the single line
 * it shows.
 */
#include "IdentityValueLabel.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

IdentityValueLabel::IdentityValueLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}

// Hides QLabel::setText(), which is not virtual: a call through a QLabel pointer would change the
// text and leave the old tool tip.
void IdentityValueLabel::setText(const QString &text)
{
    QLabel::setText(text);
    // Rich text with the text escaped: markup in a value is shown, never rendered.
    setToolTip(text.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
    // The size hint depends on the text, so the layout must ask for it again.
    updateGeometry();
    update();
}

QString IdentityValueLabel::oneLine() const
{
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

QString IdentityValueLabel::shownText() const
{
    return fontMetrics().elidedText(oneLine(), Qt::ElideRight, contentsRect().width());
}

QSize IdentityValueLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Short texts ask for their own width, long ones for the cap: at an average of 7 pixels a
    // character, never more than 280.
    const int width =
        qMin(metrics.horizontalAdvance(oneLine()), WidestCharacters * metrics.averageCharWidth());
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right() + 2 * margin(),
                 metrics.height() + margins.top() + margins.bottom() + 2 * margin());
}

QSize IdentityValueLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // A text narrower than "WWW…" is not made wider than itself.
    return QSize(qMin(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("WWW…"))), hint.height());
}

// Replaces QLabel's painting, which would draw the full text, but keeps the style, the alignment
// and the disabled look.
void IdentityValueLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
                          int(alignment()) | Qt::TextSingleLine, option.palette, isEnabled(), shownText(),
                          foregroundRole());
}

// Shared pieces of the VKD settings tabs.
#include "VKDPanelParts.h"

#include "PanelTexts.h"
#include "UnitsCatalogue.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace VKDPanelParts
{
// Builds the labels of the VKD tabs and tidies what is chosen or typed in their lists and number
// fields. Corrections are written back with the caller's update counter raised, so a handler that
// tests the counter can tell them from a user's edit. confirmRawField converts through
// sourceConversion and shows the result through rewrite.
QLabel *caption(QWidget *parent, const char *name, const QString &text, int pointSize)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

QLabel *liveValue(QWidget *parent, const char *name, const QString &text, const char *colours)
{
    QLabel *label = caption(parent, name, text, 16);
    label->setMinimumSize(125, 40);
    label->setMargin(6); // long values keep clear of the edges
    // As wide as a plausible reading needs, no wider: a unit sending 1e38 never widens the window.
    label->setMaximumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-0000000000.000 mA")) + 16);
    label->setStyleSheet(QLatin1String(colours));
    return label;
}

void rewrite(QLineEdit *field, const QString &text)
{
    if (field->text().trimmed() != text)
        field->setText(text);
}
const unitsConversion &sourceConversion(int sourceType)
{
    return findUnitsClass(sourceType == 2 ? QStringLiteral("Temperature") : QStringLiteral("Pressure"))
        .currentConversion;
}

int keepInRange(QComboBox *box, int index, int lo, int hi, int fallback, int *updateCounter)
{
    // A raised counter means the panel is filling the list itself, so even an index out of range
    // passes through.
    if (*updateCounter != 0 || (index >= lo && index <= hi))
        return index;
    // With lo 1, hi 4 and fallback -1, index 6 becomes 4 and index -1 becomes 1. A fallback of 0
    // or more is used as given, without a check against lo and hi.
    index = fallback >= 0 ? fallback : qBound(lo, index, hi);
    ++*updateCounter;
    box->setCurrentIndex(index);
    --*updateCounter;
    return index;
}

float confirmRawField(QLineEdit *field, int sourceType, int *updateCounter)
{
    const unitsConversion &conversion = sourceConversion(sourceType);
    ++*updateCounter;
    const float value = PanelTexts::fieldToRaw(field->text(), conversion, 0.0f);
    rewrite(field, PanelTexts::rawToField(value, conversion));
    --*updateCounter;
    return value;
}
} // namespace VKDPanelParts

/*
 * Edits a copy of one scale group: its data range, its colour and its place on the plot. The slots
 * read a control, drop a value equal to the one in m_current, and otherwise store it and call
 * send, which emits the whole group. Range values are stored unscaled and pass through the
 * conversion of the group's units class on their way to and from the fields. m_updating marks the
 * form's own writes, and m_initial is what Reset returns to.
 */
#include "wgtDEScaleGroupConfig.h"

#include "DeskHost.h"
#include "wgtColorChooser.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

#include <cmath>

namespace
{
// A minimum or maximum equal to this is left blank when the constructor fills the fields.
constexpr double NoValue = -999;
// A minimum equal to this blanks all three range fields in the constructor, whatever the maximum
// is.
constexpr double ResetMinimum = 1e300;

// Typed text as a number; text that is no finite number counts as 0.
double typedNumber(const QLineEdit *field)
{
    bool ok = false;
    const double value = field->text().trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// The name is what connectSlotsByName matches with the on_<name>_ slots, so renaming a field cuts
// it off from its slots.
QLineEdit *lineEdit(const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    return field;
}

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}
} // namespace

wgtDEScaleGroupConfig::wgtDEScaleGroupConfig(const DEScaleGroup &group, QWidget *parent)
    : QWidget(parent), m_current(group), m_initial(group)
{
    setObjectName(QStringLiteral("wgtDEScaleGroupConfig"));
    setWindowTitle(tr("Form"));
    resize(559, 310);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(label(QStringLiteral("lblName"), tr("Scale group name"), this));
    m_txtName = lineEdit(QStringLiteral("txtName"), this);
    m_txtName->setReadOnly(true);
    nameRow->addWidget(m_txtName);
    layout->addLayout(nameRow, 1);

    auto *range = new QGroupBox(tr("Data ranges"), this);
    range->setObjectName(QStringLiteral("grpDataRange"));
    auto *rangeGrid = new QGridLayout(range);
    rangeGrid->setSpacing(4);
    rangeGrid->setContentsMargins(6, 6, 6, 6);
    m_chkAutoscale = new QCheckBox(tr("Autoscale"), range);
    m_chkAutoscale->setObjectName(QStringLiteral("chkAutoscale"));
    rangeGrid->addWidget(m_chkAutoscale, 0, 0, 1, 3);
    m_txtMin = lineEdit(QStringLiteral("txtMin"), range);
    m_txtMax = lineEdit(QStringLiteral("txtMax"), range);
    m_txtMinDelta = lineEdit(QStringLiteral("txtMinDelta"), range);
    const struct {
        const char *label;
        QString text;
        QLineEdit *field;
        const char *units;
    } rows[3] = {{"lblMin", tr("Min"), m_txtMin, "lblUnitsMin"},
                 {"lblMax", tr("Max"), m_txtMax, "lblUnitsMax"},
                 {"lblMinDelta", tr("Delta"), m_txtMinDelta, "lblUnitsMinDelta"}};
    // Grid row 0 holds the autoscale box, so the three value rows start at 1.
    for (int i = 0; i < 3; ++i) {
        rangeGrid->addWidget(label(QLatin1String(rows[i].label), rows[i].text, range), i + 1, 0);
        rangeGrid->addWidget(rows[i].field, i + 1, 1);
        // The text is only a start value; showUnits replaces it before the constructor ends.
        m_unitLabels[i] = label(QLatin1String(rows[i].units), QStringLiteral("degC"), range);
        rangeGrid->addWidget(m_unitLabels[i], i + 1, 2);
    }
    rangeGrid->setColumnStretch(1, 500);
    layout->addWidget(range, 1);

    auto *colorBox = new QGroupBox(tr("Color"), this);
    colorBox->setObjectName(QStringLiteral("grpScaleGroupColor"));
    auto *colorLayout = new QVBoxLayout(colorBox);
    colorLayout->setSpacing(4);
    colorLayout->setContentsMargins(6, 6, 6, 6);
    m_chkAutoColor = new QCheckBox(tr("Use color of first mnemonic"), colorBox);
    m_chkAutoColor->setObjectName(QStringLiteral("chkAutoColor"));
    m_chooser = new wgtColorChooser(colorBox);
    m_chooser->setObjectName(QStringLiteral("widgetColorChooser"));
    colorLayout->addWidget(m_chkAutoColor, 1);
    colorLayout->addWidget(m_chooser, 1000);
    layout->addWidget(colorBox, 1);

    auto *coverage = new QGroupBox(tr("Plot vertical coverage"), this);
    coverage->setObjectName(QStringLiteral("grpPlotPercentages"));
    auto *coverageRow = new QHBoxLayout(coverage);
    coverageRow->setSpacing(4);
    coverageRow->setContentsMargins(6, 6, 6, 6);
    m_txtColumn = lineEdit(QStringLiteral("txtColumn"), coverage);
    m_txtPlotTop = lineEdit(QStringLiteral("txtPlotTop"), coverage);
    m_txtPlotBottom = lineEdit(QStringLiteral("txtPlotBottom"), coverage);
    coverageRow->addWidget(label(QStringLiteral("lblColumn"), tr("Column"), coverage));
    coverageRow->addWidget(m_txtColumn);
    coverageRow->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The field labelled "Min" holds the top percentage, and the one labelled "Max" further on
    // holds the bottom percentage.
    coverageRow->addWidget(label(QStringLiteral("lblPlotTop"), tr("Min"), coverage));
    coverageRow->addWidget(m_txtPlotTop);
    coverageRow->addWidget(label(QStringLiteral("lblUnitsPlotTop"), QStringLiteral("%"), coverage));
    coverageRow->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    coverageRow->addWidget(label(QStringLiteral("lblPlotBottom"), tr("Max"), coverage));
    coverageRow->addWidget(m_txtPlotBottom);
    coverageRow->addWidget(label(QStringLiteral("lblUnitsPlotBottom"), QStringLiteral("%"), coverage));
    layout->addWidget(coverage, 1000);

    auto *buttons = new QHBoxLayout;
    auto *btnSave = new QPushButton(tr("\nSave\n"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    auto *btnReset = new QPushButton(tr("\nReset to defaults\n"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    buttons->addWidget(btnSave);
    buttons->addWidget(btnReset);
    layout->addLayout(buttons);

    QWidget *order[] = {m_txtName,   m_chkAutoscale, m_txtMin,        m_txtMax, m_txtMinDelta, m_chkAutoColor,
                        m_txtColumn, m_txtPlotTop,   m_txtPlotBottom, btnSave,  btnReset};
    // Links each widget to the one before it in the array, so the array order is the tab order.
    // The colour chooser is not part of this chain.
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Must follow the creation and naming of the fields, boxes and buttons, since it looks for
    // children that exist at this moment.
    QMetaObject::connectSlotsByName(this);
    // The host may be absent; the form then works without being told of conversion changes.
    if (deskHost())
        deskHost()->onUnitsConversionChanged(this,
                                             [this](const QString &name) { unitsConversionChanged(name); });
    connect(m_chooser, &wgtColorChooser::colorChanged, this, &wgtDEScaleGroupConfig::handleColorChanged);

    // The chooser is already connected and emits on every setColor, so without the guard
    // handleColorChanged would treat the initial colour as input. The check boxes need no guard
    // here, because setChecked does not emit clicked.
    ++m_updating;
    const unitsConversion c = conversion();
    m_txtName->setText(m_current.name());
    m_chkAutoscale->setChecked(m_current.autoScale());
    const double min = m_current.min();
    // The delta is converted as a distance from the minimum, so without a usable minimum it is
    // left blank too.
    if (min == NoValue || min == ResetMinimum) {
        m_txtMin->clear();
        m_txtMinDelta->clear();
    } else {
        m_txtMin->setText(c.formatValue(min, 0));
        m_txtMinDelta->setText(deltaText(c));
    }
    if (m_current.max() == NoValue || min == ResetMinimum)
        m_txtMax->clear();
    else
        m_txtMax->setText(c.formatValue(m_current.max(), 0));
    showUnits(c);
    m_chkAutoColor->setChecked(m_current.autoColor());
    m_chooser->setColor(m_current.color());
    m_txtColumn->setText(QString::number(m_current.graphColumn()));
    m_txtPlotTop->setText(QString::number(m_current.graphTopPercent()));
    m_txtPlotBottom->setText(QString::number(m_current.graphBottomPercent()));
    --m_updating;
}

// Looked up anew on each call, so that values are read and shown with the conversion in force at
// that moment; a kept copy would go stale when the user changes units.
unitsConversion wgtDEScaleGroupConfig::conversion() const
{
    return findUnitsClass(m_current.unitsClass()).currentConversion;
}

// Converts the two ends and subtracts, because a delta must not take on the conversion's offset.
// With a conversion of x * 1.8 + 32, a minimum of 10 and a delta of 5, the ends are 50 and 59 and
// the text shows 9; converting 5 directly would give 41.
QString wgtDEScaleGroupConfig::deltaText(const unitsConversion &c) const
{
    const double min = m_current.min();
    return generalNumber(c.toScaled(min + m_current.minDelta()) - c.toScaled(min), 6);
}

void wgtDEScaleGroupConfig::showUnits(const unitsConversion &c)
{
    for (QLabel *unitLabel : m_unitLabels)
        unitLabel->setText(c.unitsText);
}

void wgtDEScaleGroupConfig::send()
{
    emit scaleGroupChanged(m_current);
}

// The name is not needed: the conversion is found through the group's own units class. Only the
// texts change, m_current keeps its values and nothing is sent. Text typed but not yet taken over
// is overwritten.
void wgtDEScaleGroupConfig::unitsConversionChanged(QString conversionName)
{
    Q_UNUSED(conversionName);
    ++m_updating;
    const unitsConversion c = conversion();
    m_txtMin->setText(c.formatValue(m_current.min(), 0));
    m_txtMax->setText(c.formatValue(m_current.max(), 0));
    m_txtMinDelta->setText(deltaText(c));
    showUnits(c);
    --m_updating;
}

void wgtDEScaleGroupConfig::handleColorChanged(QColor color)
{
    // Besides the form's own writes this stops a colour that is already set, since the chooser
    // also emits when nothing has changed.
    if (m_updating || color == m_current.color())
        return;
    // The setter takes the automatic flag together with the colour, so the state of the box is
    // passed along.
    m_current.setColor(m_chkAutoColor->isChecked(), color);
    send();
}

void wgtDEScaleGroupConfig::on_chkAutoscale_clicked()
{
    if (m_updating || m_chkAutoscale->isChecked() == m_current.autoScale())
        return;
    m_current.setAutoScale(m_chkAutoscale->isChecked());
    send();
}

// The text is in the units on display, and fromScaled brings it back to the stored scale. The
// field is not rewritten afterwards, so when editingFinished follows Return the same text gives
// the same number, and the comparison is there to stop a second send.
void wgtDEScaleGroupConfig::on_txtMin_returnPressed()
{
    if (m_updating)
        return;
    const double min = conversion().fromScaled(typedNumber(m_txtMin));
    if (min == m_current.min())
        return;
    m_current.setMin(min);
    send();
}

void wgtDEScaleGroupConfig::on_txtMin_editingFinished()
{
    on_txtMin_returnPressed();
}

// Works like the minimum: convert first, then compare in stored units, so that the units on
// display play no part in the comparison.
void wgtDEScaleGroupConfig::on_txtMax_returnPressed()
{
    if (m_updating)
        return;
    const double max = conversion().fromScaled(typedNumber(m_txtMax));
    if (max == m_current.max())
        return;
    m_current.setMax(max);
    send();
}

void wgtDEScaleGroupConfig::on_txtMax_editingFinished()
{
    on_txtMax_returnPressed();
}

// The reverse of deltaText: two points the typed distance apart are converted back and subtracted.
// For x * 1.8 + 32 the offset cancels, so a typed 9 gives a stored delta of about 5 whatever the
// starting point.
void wgtDEScaleGroupConfig::on_txtMinDelta_returnPressed()
{
    if (m_updating)
        return;
    const unitsConversion c = conversion();
    const double min = m_current.min();
    const double delta = c.fromScaled(min + typedNumber(m_txtMinDelta)) - c.fromScaled(min);
    // Very large numbers can overflow to infinity, and infinity minus infinity is NaN, which
    // equals nothing; hence the separate test for a finite delta.
    if (delta == m_current.minDelta() || !std::isfinite(delta))
        return;
    m_current.setMinDelta(delta);
    send();
}

void wgtDEScaleGroupConfig::on_txtMinDelta_editingFinished()
{
    on_txtMinDelta_returnPressed();
}

void wgtDEScaleGroupConfig::on_chkAutoColor_clicked()
{
    if (m_updating || m_chkAutoColor->isChecked() == m_current.autoColor())
        return;
    // Only the flag changes; the colour in m_current is passed back as it is, so switching the box
    // on and off does not lose it.
    m_current.setColor(m_chkAutoColor->isChecked(), m_current.color());
    send();
}

// Edits were sent as they were made, so this only announces the end and closes the form.
void wgtDEScaleGroupConfig::on_btnSave_clicked()
{
    emit closed();
    close();
}

void wgtDEScaleGroupConfig::on_btnReset_clicked()
{
    // The fields are not refilled because the form closes right away. send comes before closed, so
    // a receiver has the restored group by the time it hears that the form is done.
    m_current = m_initial;
    send();
    emit closed();
    close();
}

void wgtDEScaleGroupConfig::on_txtColumn_returnPressed()
{
    if (m_updating)
        return;
    // Text that is no whole number gives 0, and so does "2.5".
    const int column = m_txtColumn->text().trimmed().toInt();
    if (column == m_current.graphColumn())
        return;
    // The position is set as a whole, so the two parts not edited here are passed back from
    // m_current.
    m_current.setGraphPosition(column, m_current.graphTopPercent(), m_current.graphBottomPercent());
    send();
}

void wgtDEScaleGroupConfig::on_txtColumn_editingFinished()
{
    on_txtColumn_returnPressed();
}

// Taken over in the same way as the column. With column 1, top 0 and bottom 50, typing 20 sets the
// position to 1, 20, 50.
void wgtDEScaleGroupConfig::on_txtPlotTop_returnPressed()
{
    if (m_updating)
        return;
    const int top = m_txtPlotTop->text().trimmed().toInt();
    if (top == m_current.graphTopPercent())
        return;
    m_current.setGraphPosition(m_current.graphColumn(), top, m_current.graphBottomPercent());
    send();
}

void wgtDEScaleGroupConfig::on_txtPlotTop_editingFinished()
{
    on_txtPlotTop_returnPressed();
}

// Compares with the stored bottom percentage only; it is not checked against the top one.
void wgtDEScaleGroupConfig::on_txtPlotBottom_returnPressed()
{
    if (m_updating)
        return;
    const int bottom = m_txtPlotBottom->text().trimmed().toInt();
    if (bottom == m_current.graphBottomPercent())
        return;
    m_current.setGraphPosition(m_current.graphColumn(), m_current.graphTopPercent(), bottom);
    send();
}

void wgtDEScaleGroupConfig::on_txtPlotBottom_editingFinished()
{
    on_txtPlotBottom_returnPressed();
}

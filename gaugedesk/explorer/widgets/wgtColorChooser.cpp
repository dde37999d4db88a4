/*
 * Holds one colour and keeps a combo box, three sliders, three text fields and a sample patch in
 * step with it. An edit in a control ends in setComponent, or in the combo slot for a named
 * colour; both store m_color, let updateControls rewrite the controls and then emit colorChanged.
 * While updateControls writes, m_updating is raised, so the change signals it causes are not taken
 * for edits by the user. The slots are connected by object name, so the names given in the
 * constructor are part of the wiring.
 */
#include "wgtColorChooser.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include <algorithm>

namespace
{
// The text is the untranslated source string; the constructor passes it through tr() when it fills
// the combo box.
struct NamedColor {
    const char *text;
    Qt::GlobalColor color;
};

// The position in this table is also the combo box index, so a new or moved entry changes what
// colorForIndex and indexForColor give. Blue has to stay first, because colorForIndex answers blue
// for index 0 without reading the table.
const NamedColor namedColors[] = {
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Blue"), Qt::blue},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Red"), Qt::red},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Green"), Qt::green},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Cyan"), Qt::cyan},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Magenta"), Qt::magenta},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Yellow"), Qt::yellow},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "White"), Qt::white},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark red"), Qt::darkRed},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark green"), Qt::darkGreen},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark cyan"), Qt::darkCyan},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark magenta"), Qt::darkMagenta},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark yellow"), Qt::darkYellow},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Dark gray"), Qt::darkGray},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Gray"), Qt::gray},
    {QT_TRANSLATE_NOOP("wgtColorChooser", "Light gray"), Qt::lightGray},
};
constexpr int NamedCount = int(sizeof(namedColors) / sizeof(namedColors[0]));
// "Custom" follows the table in the combo box: with 15 named colours at 0 to 14 its index is 15.
constexpr int CustomIndex = NamedCount;
} // namespace

wgtColorChooser::wgtColorChooser(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtColorChooser"));
    setWindowTitle(tr("Form"));
    resize(282, 124);

    auto *outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(4);
    outer->setContentsMargins(6, 6, 6, 6);
    auto *left = new QVBoxLayout;
    left->setObjectName(QStringLiteral("verticalLayout"));
    left->setSpacing(4);
    auto *comboRow = new QHBoxLayout;
    comboRow->setObjectName(QStringLiteral("horizontalLayout"));
    comboRow->setSpacing(4);
    m_cmbColor = new QComboBox(this);
    m_cmbColor->setObjectName(QStringLiteral("cmbColor"));
    for (const NamedColor &named : namedColors)
        m_cmbColor->addItem(tr(named.text));
    m_cmbColor->addItem(tr("Custom"));
    comboRow->addWidget(m_cmbColor);
    m_sample = new QWidget(this);
    m_sample->setObjectName(QStringLiteral("widgetSample"));
    m_sample->setMinimumSize(20, 20);
    m_sample->setAttribute(Qt::WA_StyledBackground);
    m_sample->setStyleSheet(QStringLiteral("background-color: black;"));
    left->addLayout(comboRow, 1);
    left->addWidget(m_sample, 1000);
    outer->addLayout(left);

    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("layComponentColors"));
    grid->setSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1000);
    grid->setColumnStretch(2, 1);
    // These names go into object names such as "hslRed" and must stay untranslated, or the slots
    // would not be found; the labels are what the user reads. The row order matches the values of
    // Component, so a Component can index m_fields directly.
    const char *names[3] = {"Red", "Green", "Blue"};
    const QString labels[3] = {tr("Red"), tr("Green"), tr("Blue")};
    for (int row = 0; row < 3; ++row) {
        auto *label = new QLabel(labels[row], this);
        label->setObjectName(QStringLiteral("lbl") + QLatin1String(names[row]));
        m_sliders[row] = new QSlider(Qt::Horizontal, this);
        m_sliders[row]->setObjectName(QStringLiteral("hsl") + QLatin1String(names[row]));
        m_sliders[row]->setRange(0, 255);
        m_sliders[row]->setTickPosition(QSlider::TicksBelow);
        m_sliders[row]->setTickInterval(50);
        m_fields[row] = new QLineEdit(this);
        m_fields[row]->setObjectName(QStringLiteral("txt") + QLatin1String(names[row]));
        m_fields[row]->setMinimumWidth(40);
        grid->addWidget(label, row, 0);
        grid->addWidget(m_sliders[row], row, 1);
        grid->addWidget(m_fields[row], row, 2);
    }
    outer->addLayout(grid);
    setTabOrder(m_cmbColor, m_sliders[0]);
    setTabOrder(m_sliders[0], m_sliders[1]);
    setTabOrder(m_sliders[1], m_sliders[2]);
    setTabOrder(m_sliders[2], m_fields[0]);
    setTabOrder(m_fields[0], m_fields[1]);
    setTabOrder(m_fields[1], m_fields[2]);

    // Works only on children that exist and have their names by now: "hslRed" and valueChanged
    // lead to on_hslRed_valueChanged. The updateControls call after it shows the initial blue
    // without emitting colorChanged.
    QMetaObject::connectSlotsByName(this);
    updateControls();
}

QColor wgtColorChooser::colorForIndex(int index)
{
    return index >= 1 && index < NamedCount ? QColor(namedColors[index].color) : QColor(Qt::blue);
}

// Compares 8-bit channels and alpha, so a half-transparent red is "Custom" although its red, green
// and blue match an entry.
int wgtColorChooser::indexForColor(const QColor &color)
{
    for (int index = 0; index < NamedCount; ++index)
        if (QColor(namedColors[index].color).rgba() == color.rgba())
            return index;
    return CustomIndex;
}

// Keeps the alpha of the given colour and emits even when the colour is the same as before.
void wgtColorChooser::setColor(const QColor &color)
{
    m_color = color;
    updateControls();
    emit colorChanged(m_color);
}

// Expects a value of 0 to 255, which the slider range and the clamp in takeField ensure.
void wgtColorChooser::setComponent(Component component, int value)
{
    QColor color = m_color;
    if (component == Red)
        color.setRed(value);
    else if (component == Green)
        color.setGreen(value);
    else
        color.setBlue(value);
    // An edited colour becomes opaque: red with alpha 128 whose green is set to 255 turns into
    // plain yellow, and the combo box then shows "Yellow" instead of "Custom".
    color.setAlpha(255);
    m_color = color;
    updateControls();
    emit colorChanged(m_color);
}

// Reads one field and limits it, so "300" gives 255 and "-5" gives 0. Return emits both
// returnPressed and editingFinished, so this runs twice for it.
void wgtColorChooser::takeField(Component component)
{
    if (m_updating)
        return;
    // Text that is no number reads as 0.
    setComponent(component, std::clamp(m_fields[component]->text().trimmed().toInt(), 0, 255));
}

void wgtColorChooser::updateControls()
{
    ++m_updating;
    // HexRgb leaves out alpha, so the patch shows the colour as opaque.
    m_sample->setStyleSheet(QStringLiteral("background-color: %1").arg(m_color.name(QColor::HexRgb)));
    m_cmbColor->setCurrentIndex(indexForColor(m_color));
    const double fractions[3] = {m_color.redF(), m_color.greenF(), m_color.blueF()};
    const int components[3] = {m_color.red(), m_color.green(), m_color.blue()};
    for (int i = 0; i < 3; ++i) {
        // Adding 0.5 before the cast rounds to the nearest step; full intensity gives 255.5, cut
        // to 255.
        m_sliders[i]->setValue(std::min(255, int(fractions[i] * 255 + 0.5)));
        m_fields[i]->setText(QString::number(components[i]));
    }
    --m_updating;
}

// valueChanged also fires when updateControls moves the slider; the check keeps that from starting
// another edit.
void wgtColorChooser::on_hslRed_valueChanged(int value)
{
    if (!m_updating)
        setComponent(Red, value);
}

void wgtColorChooser::on_hslGreen_valueChanged(int value)
{
    if (!m_updating)
        setComponent(Green, value);
}

void wgtColorChooser::on_hslBlue_valueChanged(int value)
{
    if (!m_updating)
        setComponent(Blue, value);
}

void wgtColorChooser::on_txtRed_returnPressed()
{
    takeField(Red);
}

void wgtColorChooser::on_txtGreen_returnPressed()
{
    takeField(Green);
}

void wgtColorChooser::on_txtBlue_returnPressed()
{
    takeField(Blue);
}

void wgtColorChooser::on_txtRed_editingFinished()
{
    takeField(Red);
}

void wgtColorChooser::on_txtGreen_editingFinished()
{
    takeField(Green);
}

void wgtColorChooser::on_txtBlue_editingFinished()
{
    takeField(Blue);
}

void wgtColorChooser::on_cmbColor_currentIndexChanged(int index)
{
    // "Custom" has no colour of its own, so choosing it leaves m_color alone and emits nothing. An
    // index below 0 means that no item is selected.
    if (m_updating || index < 0 || index >= CustomIndex)
        return;
    // Index 0 is blue, as colorForIndex gives for it.
    m_color = colorForIndex(index);
    updateControls();
    emit colorChanged(m_color);
}

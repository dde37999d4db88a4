/*
 * Edits a copy of one mnemonic's plot settings. A change of colour or thickness goes into
 * m_current, which is then emitted whole, while m_initial keeps the settings from construction for
 * Reset. The thickness is shown twice, as text and as a slider in tenths, and showWidth writes
 * both. Its callers raise m_updating first, because the slider would otherwise report the written
 * position as a new width.
 */
#include "wgtDEMnemonicConfig.h"

#include "wgtColorChooser.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpacerItem>

#include <algorithm>
#include <cmath>

namespace
{
QLineEdit *readOnlyField(const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setStyleSheet(QStringLiteral("background-color: #f8f8f8;"));
    return field;
}

// The slider holds ten times the width, within its range.
int sliderValue(double width)
{
    const double tenths = width * 10;
    // Infinity goes to the right end, while NaN and minus infinity go to 0; casting any of them to
    // int would be undefined.
    if (!std::isfinite(tenths))
        return tenths > 0 ? 100 : 0;
    // The bounds keep the cast within int for huge widths, and the slider's own range then cuts -1
    // to 0 and 101 to 100. The cast drops the rest: a width of 2.57 gives 25.
    return int(std::clamp(tenths, -1.0, 101.0));
}
} // namespace

wgtDEMnemonicConfig::wgtDEMnemonicConfig(const DEMnemonicPlotSettings &settings,
                                         const QString &displayMnemonic, QWidget *parent)
    : QWidget(parent), m_current(settings), m_initial(settings)
{
    setObjectName(QStringLiteral("wgtDEMnemonicConfig"));
    setWindowTitle(tr("Form"));
    resize(431, 314);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *names = new QGridLayout;
    names->setSpacing(4);
    auto *lblDisplay = new QLabel(tr("Display mnemonic"), this);
    lblDisplay->setObjectName(QStringLiteral("lblDisplayMnemonic"));
    m_txtDisplayMnemonic = readOnlyField(QStringLiteral("txtDisplayMnemonic"), this);
    auto *lblSystem = new QLabel(tr("System mnemonic"), this);
    lblSystem->setObjectName(QStringLiteral("lblSystemMnemonic"));
    m_txtSystemMnemonic = readOnlyField(QStringLiteral("txtSystemMnemonic"), this);
    names->addWidget(lblDisplay, 0, 0);
    names->addWidget(m_txtDisplayMnemonic, 0, 1);
    names->addWidget(lblSystem, 1, 0);
    names->addWidget(m_txtSystemMnemonic, 1, 1);
    layout->addLayout(names);

    auto *group = new QGroupBox(tr("Color"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setSpacing(4);
    groupLayout->setContentsMargins(6, 6, 6, 6);
    m_chooser = new wgtColorChooser(group);
    m_chooser->setObjectName(QStringLiteral("widgetColorChooser"));
    groupLayout->addWidget(m_chooser);
    layout->addWidget(group);

    auto *thickness = new QGridLayout;
    thickness->setSpacing(4);
    auto *lblThickness = new QLabel(tr("Line thickness"), this);
    lblThickness->setObjectName(QStringLiteral("lblLineThickness"));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("hslLineThickness"));
    // Positions 0 to 100 stand for widths 0.0 to 10.0, so a single step changes the width by 0.5
    // and a tick marks 1.0.
    m_slider->setRange(0, 100);
    m_slider->setSingleStep(5);
    m_slider->setPageStep(100);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setTickInterval(10);
    m_txtThickness = new QLineEdit(this);
    m_txtThickness->setObjectName(QStringLiteral("txtLineThickness"));
    m_txtThickness->setMinimumWidth(40);
    thickness->addWidget(lblThickness, 0, 0);
    thickness->addWidget(m_slider, 0, 1, 1, 2);
    thickness->addWidget(m_txtThickness, 0, 3);
    thickness->setColumnStretch(0, 1);
    layout->addLayout(thickness);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *buttons = new QHBoxLayout;
    auto *btnSave = new QPushButton(tr("\nSave\n"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    auto *btnReset = new QPushButton(tr("\nReset to defaults\n"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    buttons->addWidget(btnSave);
    buttons->addWidget(btnReset);
    layout->addLayout(buttons);
    setTabOrder(m_txtDisplayMnemonic, m_txtSystemMnemonic);
    setTabOrder(m_txtSystemMnemonic, m_slider);
    setTabOrder(m_slider, m_txtThickness);
    setTabOrder(m_txtThickness, btnSave);
    setTabOrder(btnSave, btnReset);

    QMetaObject::connectSlotsByName(this);
    // textEdited comes from typing, not from setText, so the form's own writes do not set the
    // flag.
    connect(m_txtThickness, &QLineEdit::textEdited, this, [this] { m_thicknessEdited = true; });
    connect(m_chooser, &wgtColorChooser::colorChanged, this, &wgtDEMnemonicConfig::handleColorChanged);

    // Without the guard a width of 2.57 would be lost at once: the slider goes to 25, and its slot
    // would store 2.5. The colour does pass through handleColorChanged here, which puts the same
    // colour back into m_current.
    ++m_updating;
    m_chooser->setColor(m_current.color());
    showWidth(m_current.width());
    m_txtDisplayMnemonic->setText(displayMnemonic);
    m_txtSystemMnemonic->setText(m_current.mnemonic());
    --m_updating;
}

// Call with m_updating raised. Only the display is rounded; storing the width is left to the
// caller.
void wgtDEMnemonicConfig::showWidth(double width)
{
    m_txtThickness->setText(QString::number(width, 'f', 1));
    m_thicknessEdited = false;
    m_slider->setValue(sliderValue(width));
}

// Does not look at m_updating, so colours set by the form itself are emitted as well.
void wgtDEMnemonicConfig::handleColorChanged(QColor color)
{
    m_current.setColor(color);
    emit mnemonicPlotSettingsChanged(m_current);
}

void wgtDEMnemonicConfig::on_hslLineThickness_valueChanged(int value)
{
    if (m_updating)
        return;
    // Stays raised until after the signal, so slider changes made by a receiver during it are
    // ignored.
    ++m_updating;
    const double width = value / 10.0;
    showWidth(width);
    m_current.setWidth(width);
    emit mnemonicPlotSettingsChanged(m_current);
    --m_updating;
}

// Stores the number as typed, not as displayed: 2.57 is kept while the field shows 2.6. A width
// above the slider's range is kept too: 25 puts the slider at 100.
void wgtDEMnemonicConfig::on_txtLineThickness_returnPressed()
{
    if (m_updating)
        return;
    ++m_updating;
    bool ok = false;
    double width = m_txtThickness->text().trimmed().toDouble(&ok);
    // Text that is no finite number sets the width to 0, and showWidth then replaces the text with
    // "0.0".
    if (!ok || !std::isfinite(width))
        width = 0;
    showWidth(width);
    m_current.setWidth(width);
    emit mnemonicPlotSettingsChanged(m_current);
    --m_updating;
}

// Return emits returnPressed first, and showWidth has cleared the flag by the time this slot runs.
void wgtDEMnemonicConfig::on_txtLineThickness_editingFinished()
{
    // After Return the field shows the width rounded to one decimal: reading that back would
    // replace the width as typed.
    if (m_thicknessEdited)
        on_txtLineThickness_returnPressed();
}

// The edits were sent as they were made, so nothing is left to store; the form reports closed but
// does not hide itself.
void wgtDEMnemonicConfig::on_btnSave_clicked()
{
    emit closed();
}

void wgtDEMnemonicConfig::on_btnReset_clicked()
{
    // Has to come before setColor: the chooser emits at once, and handleColorChanged would
    // otherwise send the initial colour together with the edited width.
    m_current = m_initial;
    ++m_updating;
    m_chooser->setColor(m_initial.color());
    showWidth(m_initial.width());
    --m_updating;
    emit mnemonicPlotSettingsChanged(m_current);
}

// One VKD output's tab.
#include "wgtVKDIOOutputSettings.h"

#include "CardPanelLook.h"
#include "PanelTexts.h"
#include "SCADAConnection.h"
#include "UnitsCatalogue.h"
#include "VKDControllers.h"
#include "VKDPanelParts.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace VKDPanelParts;

// Shows and edits one output, which is set by hand or follows the pressure or temperature of a
// gauge. The chosen source decides which widgets are visible and which conversion links the raw
// limits in the members to the text in the fields. m_updateCounter is raised while code changes
// the controls and is handed to the helpers, so each increment needs its decrement. Controller
// signals fill the page, and saving sends all the settings in one call. The constructor names its
// children before connecting slots, and connects to the controller before requesting data.
wgtVKDIOOutputSettings::wgtVKDIOOutputSettings(VKDIOCardController *controller, int outputIndex,
                                               QWidget *parent)
    : QWidget(parent), m_controller(controller), m_outputIndex(outputIndex),
      m_control(CardPanelLook::hasPermission("control"))
{
    setWindowTitle(QStringLiteral("Form"));
    // Stays raised until the first values are in place, so changes made during setup are counted
    // as the program's own.
    ++m_updateCounter;
    auto *grid = new QGridLayout(this);
    // Index and register both start from the zero-based output index: index 0 reads Output 1 at
    // 46051, index 1 reads Output 2 at 46052.
    grid->addWidget(
        caption(this, "lblInfo",
                QStringLiteral("Output %1 is at MODBUS holding register %2\n(16bit unsigned integer, 0 = "
                               "4mA, 65535 = 20mA)")
                    .arg(outputIndex + 1)
                    .arg(outputIndex + 46051),
                font().pointSize()),
        0, 0, 1, 5);
    m_save = new QPushButton(QStringLiteral("SAVE SETTINGS"), this);
    m_save->setObjectName(QStringLiteral("btnSaveSettings"));
    grid->addWidget(m_save, 1, 0, 1, 3);
    // The names given here are also lookup keys: later methods fetch several of these labels with
    // findChild().
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto field = [this](const char *name, const QString &text) {
        auto *e = new QLineEdit(text, this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    grid->addWidget(label("label", QStringLiteral("Output source")), 2, 0);
    m_sensor = new QComboBox(this);
    m_sensor->setObjectName(QStringLiteral("cmbSensor"));
    // The item order carries meaning, because the index is used as the source type: 0 manual, 1
    // pressure, 2 temperature. Reordering the items would change what is saved.
    m_sensor->addItems(
        {QStringLiteral("Manual control"), QStringLiteral("Pressure"), QStringLiteral("Temperature")});
    grid->addWidget(m_sensor, 2, 1, 1, 2);
    grid->addWidget(label("label_4", QStringLiteral("Gauge number")), 3, 0);
    m_gauge = new QComboBox(this);
    m_gauge->setObjectName(QStringLiteral("cmbGaugeNumber"));
    // The gauge index is zero-based and its text one-based, so index 0 shows Gauge 1 and index 49
    // shows Gauge 50. The range check in on_cmbGaugeNumber_currentIndexChanged() relies on the
    // same 50 items.
    for (int i = 0; i < 50; ++i)
        m_gauge->addItem(QStringLiteral("Gauge %1").arg(i + 1), i);
    grid->addWidget(m_gauge, 3, 1, 1, 2);
    QLabel *minLabel = label("lblMinValue", QStringLiteral("4mA value"));
    m_minField = field("txtMinValue", QStringLiteral("0"));
    QLabel *minUnits = label("lblMinValueUnits", QStringLiteral("mA"));
    QLabel *maxLabel = label("lblMaxValue", QStringLiteral("20mA value"));
    m_maxField = field("txtMaxValue", QStringLiteral("10000"));
    QLabel *maxUnits = label("lblMaxValueUnits", QStringLiteral("mA"));
    grid->addWidget(minLabel, 4, 0);
    grid->addWidget(m_minField, 4, 1);
    grid->addWidget(minUnits, 4, 2);
    grid->addWidget(maxLabel, 5, 0);
    grid->addWidget(m_maxField, 5, 1);
    grid->addWidget(maxUnits, 5, 2);
    QLabel *manualLabel = label("lblManualValue", QStringLiteral("Value"));
    m_manualField = field("txtManualValue", QStringLiteral("0"));
    QLabel *manualUnits = label("lblManualValueUnits", QStringLiteral("mA"));
    auto *minButton = new QPushButton(QStringLiteral("Min value (4 mA)"), this);
    minButton->setObjectName(QStringLiteral("btnMinValue"));
    auto *maxButton = new QPushButton(QStringLiteral("Max value (20 mA)"), this);
    maxButton->setObjectName(QStringLiteral("btnMaxValue"));
    grid->addWidget(manualLabel, 6, 0);
    grid->addWidget(m_manualField, 6, 1);
    grid->addWidget(manualUnits, 6, 2);
    grid->addWidget(minButton, 7, 0);
    grid->addWidget(maxButton, 7, 1);
    QLabel *sourceCaption = caption(this, "lblCurrentSourceValue", QStringLiteral("Pressure"), 6);
    QLabel *sourceValue =
        liveValue(this, "txtCurrentSourceValue", QStringLiteral("X.XX psi"), LightGreenOnBlack);
    QLabel *arrow = caption(this, "lblArrow", QStringLiteral("->"), 20);
    grid->addWidget(sourceCaption, 2, 3);
    grid->addWidget(sourceValue, 3, 3);
    grid->addWidget(arrow, 3, 4);
    grid->addWidget(caption(this, "lblCurrentValue", QStringLiteral("Output current"), 6), 2, 5);
    grid->addWidget(liveValue(this, "txtCurrentValue", QStringLiteral("X.XXX mA"), LightGreenOnBlack), 3, 5);
    grid->setRowStretch(8, 1);
    // These two lists drive the visibility switch when the source changes. The gauge box and the
    // output current are in neither list, so they stay visible in both modes.
    m_sourceOnly = {minLabel, m_minField,    minUnits,    maxLabel, m_maxField,
                    maxUnits, sourceCaption, sourceValue, arrow};
    m_manualOnly = {manualLabel, m_manualField, manualUnits, minButton, maxButton};
    // The combo boxes are filled before this point, so the index change caused by adding their
    // first items does not reach the slots.
    QMetaObject::connectSlotsByName(this);

    if (!m_control) {
        // Hiding the two preset buttons here is not enough by itself, because the source slot sets
        // their visibility again and has to test m_control too.
        for (QWidget *w : {static_cast<QWidget *>(m_save), static_cast<QWidget *>(minButton),
                           static_cast<QWidget *>(maxButton)})
            w->hide();
        for (QLineEdit *e : {m_minField, m_maxField, m_manualField})
            e->setReadOnly(true);
        m_sensor->setEnabled(false);
        m_gauge->setEnabled(false);
    }
    // The box is already at index 0 and would emit nothing, so the slot is called directly to set
    // the visibility for manual control. Both widget lists must be filled first.
    on_cmbSensor_currentIndexChanged(0);
    // Has to follow the call above, which sets the unsaved mark; this one clears it.
    updateOutputSettings(m_sourceType, m_gaugeIndex, m_minValue, m_maxValue, m_manualValue);
    const QString units = findUnitsClass(QStringLiteral("Pressure")).currentConversion.unitsText;
    minUnits->setText(units);
    maxUnits->setText(units);
    --m_updateCounter;
    connect(controller, &VKDIOCardController::outputSettings, this,
            &wgtVKDIOOutputSettings::handleOutputSettings);
    connect(controller, &VKDIOCardController::outputValues, this,
            &wgtVKDIOOutputSettings::handleOutputValues);
    // Requested last, when both signals are connected and the widgets can take the answers.
    controller->requestOutputSettings(outputIndex);
    controller->requestOutputValues(outputIndex);
}

void wgtVKDIOOutputSettings::on_cmbSensor_currentIndexChanged(int index)
{
    // Qt reports -1 when a combo box has no current item, so the index goes through the range
    // helper and only its result is used below.
    index = keepInRange(m_sensor, index, 0, 2, 0, &m_updateCounter);
    m_sourceType = index;
    const unitsConversion &conversion = sourceConversion(index);
    // The lookups are used without a null test, so these labels must keep the exact names the
    // constructor gives them.
    findChild<QLabel *>(QStringLiteral("lblMinValueUnits"))->setText(conversion.unitsText);
    findChild<QLabel *>(QStringLiteral("lblMaxValueUnits"))->setText(conversion.unitsText);
    for (QWidget *w : m_sourceOnly)
        w->setVisible(index != 0);
    // Without the control permission the push buttons stay hidden, while the manual value and its
    // labels still appear, read-only.
    for (QWidget *w : m_manualOnly)
        w->setVisible(index == 0 && (m_control || qobject_cast<QPushButton *>(w) == nullptr));
    if (index != 0) {
        findChild<QLabel *>(QStringLiteral("lblCurrentSourceValue"))
            ->setText(index == 2 ? QStringLiteral("Temperature") : QStringLiteral("Pressure"));
        // Replaces the last reading, which belonged to the former source and its units, until new
        // output values arrive.
        findChild<QLabel *>(QStringLiteral("txtCurrentSourceValue"))
            ->setText(PanelTexts::placeholderText(conversion));
    }
    // Set for changes made by code as well, so a method that loads settings must clear the mark
    // after moving the box.
    CardPanelLook::markUnsaved(m_save, true);
}

void wgtVKDIOOutputSettings::on_cmbGaugeNumber_currentIndexChanged(int index)
{
    // The limits 0 and 49 match the 50 items added in the constructor.
    m_gaugeIndex = keepInRange(m_gauge, index, 0, 49, -1, &m_updateCounter);
    CardPanelLook::markUnsaved(m_save, true);
}

// Reads the limit according to m_sourceType, so the source has to be current before a limit is
// confirmed. Without permission neither the field nor the value changes.
void wgtVKDIOOutputSettings::confirmRange(QLineEdit *field, float *value)
{
    if (!m_control)
        return;
    *value = confirmRawField(field, m_sourceType, &m_updateCounter);
    CardPanelLook::markUnsaved(m_save, true);
}

void wgtVKDIOOutputSettings::confirmManual()
{
    if (!m_control)
        return;
    double number = 0.0;
    // The manual value is a plain number of milliamps and takes no units conversion; unreadable
    // text counts as 0.
    m_manualValue = PanelTexts::readNumber(m_manualField->text(), &number) ? float(number) : 0.0f;
    rewrite(m_manualField, PanelTexts::milliampText(m_manualValue));
    CardPanelLook::markUnsaved(m_save, true);
}

// Switches to manual control, enters the given current and saves at once, with no separate press
// of the save button. Setting the field text is enough, because saving reads the controls and not
// the members.
void wgtVKDIOOutputSettings::quickManual(const QString &milliamps)
{
    if (!m_control)
        return;
    ++m_updateCounter;
    if (m_sensor->currentIndex() != 0)
        m_sensor->setCurrentIndex(0);
    m_manualField->setText(milliamps);
    // Lowered before saving, which raises and lowers the counter for its own field changes.
    --m_updateCounter;
    on_btnSaveSettings_clicked();
}

void wgtVKDIOOutputSettings::on_btnSaveSettings_clicked()
{
    // quickManual() tests only m_control before it comes here, so this is where the current
    // permission is checked for that path too.
    if (!m_control || !CardPanelLook::hasPermission("control"))
        return;
    CardPanelLook::markUnsaved(m_save, false);
    const int sourceType = m_sensor->currentIndex();
    const unitsConversion &conversion = sourceConversion(sourceType);
    // A box with no selection gives -1, which is sent as 0, the first gauge.
    const int gaugeIndex = qMax(0, m_gauge->currentIndex());
    // Both limits are read with the conversion of the source selected in the box, and the same
    // conversion writes them back below, so field and raw value stay in step.
    m_minValue = PanelTexts::fieldToRaw(m_minField->text(), conversion, 0.0f);
    m_maxValue = PanelTexts::fieldToRaw(m_maxField->text(), conversion, 10000.0f);
    double number = 0.0;
    m_manualValue = PanelTexts::readNumber(m_manualField->text(), &number) ? float(number) : 0.0f;
    ++m_updateCounter;
    // Shows the user the values that were actually taken from the text, including any fallback.
    rewrite(m_minField, PanelTexts::rawToField(m_minValue, conversion));
    rewrite(m_maxField, PanelTexts::rawToField(m_maxValue, conversion));
    rewrite(m_manualField, PanelTexts::milliampText(m_manualValue));
    --m_updateCounter;
    m_controller->setOutputSettings(m_outputIndex, sourceType, gaugeIndex, m_minValue, m_maxValue,
                                    m_manualValue);
}

void wgtVKDIOOutputSettings::handleOutputSettings(int slot, int outputIndex, int sourceType, int gaugeIndex,
                                                  float minValue, float maxValue, float manualValue)
{
    // Answers for other cards or other outputs arrive on the same signal and are ignored.
    if (slot == m_controller->slot() && outputIndex == m_outputIndex)
        updateOutputSettings(sourceType, gaugeIndex, minValue, maxValue, manualValue);
}

void wgtVKDIOOutputSettings::updateOutputSettings(int sourceType, int gaugeIndex, float minValue,
                                                  float maxValue, float manualValue)
{
    // Taken from the incoming source type and not from m_sourceType, which may still hold the old
    // source at this point.
    const unitsConversion &conversion = sourceConversion(sourceType);
    ++m_updateCounter;
    // m_sourceType is not assigned here; moving the box runs the slot that does it. Going from 0
    // to 2, that slot stores 2, shows the limit fields and changes their units before the new
    // limits are written below.
    if (sourceType != m_sourceType)
        m_sensor->setCurrentIndex(sourceType);
    if (gaugeIndex != m_gaugeIndex)
        m_gauge->setCurrentIndex(gaugeIndex);
    m_minValue = minValue;
    m_maxValue = maxValue;
    m_manualValue = manualValue;
    m_minField->setText(PanelTexts::rawToField(minValue, conversion));
    m_maxField->setText(PanelTexts::rawToField(maxValue, conversion));
    m_manualField->setText(PanelTexts::milliampText(manualValue));
    --m_updateCounter;
    // Must come after the box changes above, since their slots set the unsaved mark.
    CardPanelLook::markUnsaved(m_save, false);
}

void wgtVKDIOOutputSettings::handleOutputValues(int slot, int outputIndex, float currentSourceValue,
                                                float currentValue)
{
    if (slot != m_controller->slot() || outputIndex != m_outputIndex)
        return;
    const unitsConversion &conversion = sourceConversion(m_sourceType);
    // For manual control this gives Pressure, but the label is hidden in that mode.
    findChild<QLabel *>(QStringLiteral("lblCurrentSourceValue"))
        ->setText(m_sourceType == 2 ? QStringLiteral("Temperature") : QStringLiteral("Pressure"));
    // The source value goes through the units conversion, while the output current below is
    // written directly in milliamps.
    findChild<QLabel *>(QStringLiteral("txtCurrentSourceValue"))
        ->setText(conversion.formatValue(currentSourceValue, 1));
    findChild<QLabel *>(QStringLiteral("txtCurrentValue"))
        ->setText(PanelTexts::milliampText(currentValue) + QStringLiteral(" mA"));
}

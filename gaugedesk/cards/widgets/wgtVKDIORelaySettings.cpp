// One VKD relay's tab.
#include "wgtVKDIORelaySettings.h"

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

// Builds the form for one relay and keeps it in step with the controller. Settings arrive through
// handleRelaySettings, which drops those of other relays and passes the rest to
// updateRelaySettings to fill the widgets; edits go the other way, from the widgets through
// on_btnSaveSettingsRelay_clicked to setRelaySettings. Thresholds are held as raw numbers and
// converted to the displayed unit only for the fields. Handlers also run when code changes a combo
// box, and they mark the form unsaved, so any code that loads settings has to clear that mark
// last.
wgtVKDIORelaySettings::wgtVKDIORelaySettings(VKDRelayCardController *controller, int relayIndex,
                                             QWidget *parent)
    : QWidget(parent), m_controller(controller), m_relayIndex(relayIndex),
      m_control(CardPanelLook::hasPermission("control"))
{
    setWindowTitle(QStringLiteral("Form"));
    // Raised around changes made by code and lowered again afterwards. It is a count and not a
    // flag because the sections nest: the updateRelaySettings call below takes it from 1 to 2 and
    // back.
    ++m_updateCounter;
    auto *grid = new QGridLayout(this);
    // The index is zero-based, the text is not: index 0 reads "Relay 1" at register 46301, index 3
    // reads "Relay 4" at 46304.
    grid->addWidget(caption(this, "lblInfo",
                            QStringLiteral("Relay %1 is at MODBUS relay register %2\n(0 = off, 1 = on)")
                                .arg(relayIndex + 1)
                                .arg(relayIndex + 46301),
                            font().pointSize()),
                    0, 0, 1, 6);
    m_save = new QPushButton(QStringLiteral("SAVE SETTINGS"), this);
    m_save->setObjectName(QStringLiteral("btnSaveSettingsRelay"));
    grid->addWidget(m_save, 1, 0, 1, 3);
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto combo = [this](const char *name, const QStringList &items) {
        auto *box = new QComboBox(this);
        // The object name is what ties a box to its on_..._currentIndexChanged slot, so it must
        // match the slot's name exactly.
        box->setObjectName(QLatin1String(name));
        box->addItems(items);
        return box;
    };
    // The position in this list is the threshold type that is stored and sent: 0 disabled, 1
    // greater than, 2 less than.
    const QStringList types = {QStringLiteral("Disabled"), QStringLiteral("Greater than"),
                               QStringLiteral("Less than")};
    grid->addWidget(label("label_9", QStringLiteral("Relay source")), 2, 0);
    m_sensor = combo("cmbSensorRelay", {QStringLiteral("Manual control"), QStringLiteral("Pressure"),
                                        QStringLiteral("Temperature")});
    grid->addWidget(m_sensor, 2, 1, 1, 2);
    QLabel *gaugeLabel = label("lblGaugeNumber", QStringLiteral("Gauge number"));
    m_gauge = new QComboBox(this);
    m_gauge->setObjectName(QStringLiteral("cmbGaugeNumberRelay"));
    // Entry position and gauge index are the same number, so "Gauge 1" is index 0 and "Gauge 50"
    // is index 49.
    for (int i = 0; i < 50; ++i)
        m_gauge->addItem(QStringLiteral("Gauge %1").arg(i + 1), i);
    grid->addWidget(gaugeLabel, 3, 0);
    grid->addWidget(m_gauge, 3, 1, 1, 2);
    m_onCaption = label("lblThresholdOnType", QStringLiteral("Threshold on type"));
    m_onTypeBox = combo("cmbThresholdOnType", types);
    QLabel *onLabel = label("lblThresholdOn", QStringLiteral("Threshold to turn on"));
    m_onField = new QLineEdit(QStringLiteral("0"), this);
    m_onField->setObjectName(QStringLiteral("txtThresholdOn"));
    m_onUnits = label("lblThresholdOnUnits", QStringLiteral("psi"));
    m_offCaption = label("lblThresholdOffType", QStringLiteral("Threshold off type"));
    m_offTypeBox = combo("cmbThresholdOffType", types);
    QLabel *offLabel = label("lblThresholdOff", QStringLiteral("Threshold to turn off"));
    m_offField = new QLineEdit(QStringLiteral("10000"), this);
    m_offField->setObjectName(QStringLiteral("txtThresholdOff"));
    m_offUnits = label("lblThresholdOffUnits", QStringLiteral("psi"));
    grid->addWidget(m_onCaption, 4, 0);
    grid->addWidget(m_onTypeBox, 4, 1, 1, 2);
    grid->addWidget(onLabel, 5, 0);
    grid->addWidget(m_onField, 5, 1);
    grid->addWidget(m_onUnits, 5, 2);
    grid->addWidget(m_offCaption, 6, 0);
    grid->addWidget(m_offTypeBox, 6, 1, 1, 2);
    grid->addWidget(offLabel, 7, 0);
    grid->addWidget(m_offField, 7, 1);
    grid->addWidget(m_offUnits, 7, 2);
    QLabel *manualLabel = label("lblManualValue", QStringLiteral("Manual value"));
    // "Relay on" comes first, so index 0 means on and 1 means off, the reverse of the register's 0
    // and 1.
    m_manualBox = combo("cmbManualValue", {QStringLiteral("Relay on"), QStringLiteral("Relay off")});
    auto *onButton = new QPushButton(QStringLiteral("RELAY ON"), this);
    onButton->setObjectName(QStringLiteral("btnRelayOn"));
    auto *offButton = new QPushButton(QStringLiteral("RELAY OFF"), this);
    offButton->setObjectName(QStringLiteral("btnRelayOff"));
    grid->addWidget(manualLabel, 8, 0);
    grid->addWidget(m_manualBox, 8, 1, 1, 2);
    grid->addWidget(onButton, 9, 0);
    grid->addWidget(offButton, 9, 1);
    m_sourceCaption = caption(this, "lblCurrentSourceValue", QStringLiteral("Pressure"), 6);
    m_sourceValue = liveValue(this, "txtCurrentSourceValue", QStringLiteral("X.XX psi"), LightGreenOnBlack);
    grid->addWidget(m_sourceCaption, 2, 3);
    grid->addWidget(m_sourceValue, 3, 3);
    grid->addWidget(caption(this, "lblArrow", QStringLiteral("->"), 20), 3, 4);
    QLabel *stateCaption = caption(this, "lblCurrentValue", QStringLiteral("Relay state"), 6);
    grid->addWidget(stateCaption, 2, 5);
    // Grey "?" until the unit reports the relay's state.
    m_state =
        liveValue(this, "txtCurrentValue", QStringLiteral("?"), "color: white; background-color: grey;");
    grid->addWidget(m_state, 3, 5);
    grid->setRowStretch(10, 1);
    // These two lists decide which rows show: the first for a pressure or temperature source, the
    // second for manual control. A new row that belongs to one mode has to be added here.
    m_sourceOnly = {gaugeLabel, m_gauge,      m_onCaption,  m_onTypeBox, onLabel,    m_onField,
                    m_onUnits,  m_offCaption, m_offTypeBox, offLabel,    m_offField, m_offUnits};
    m_manualOnly = {manualLabel, m_manualBox, onButton, offButton, stateCaption};
    // Has to follow the creation and naming of the children, since it connects only those that
    // exist now. Running it this late also keeps the index changes caused by filling the boxes
    // away from handlers that use widgets not yet created.
    QMetaObject::connectSlotsByName(this);

    if (!m_control) {
        // Seen, not changed: every sending control is for users with "control".
        for (QWidget *w : {static_cast<QWidget *>(m_save), static_cast<QWidget *>(onButton),
                           static_cast<QWidget *>(offButton)})
            w->hide();
        // The boxes stay visible but disabled, so these users can still read the settings.
        for (QWidget *w : {static_cast<QWidget *>(m_sensor), static_cast<QWidget *>(m_gauge),
                           static_cast<QWidget *>(m_onTypeBox), static_cast<QWidget *>(m_offTypeBox),
                           static_cast<QWidget *>(m_manualBox)})
            w->setEnabled(false);
        // Read-only rather than disabled, because applyType enables and disables these fields
        // again with the threshold type.
        m_onField->setReadOnly(true);
        m_offField->setReadOnly(true);
    }
    // Called by hand because the box already stood at 0 before the slots were connected, and no
    // signal will come to set the first row visibility.
    on_cmbSensorRelay_currentIndexChanged(0);
    m_gauge->setCurrentIndex(0);
    // Passing the members back in changes no source, gauge or type; it writes the default
    // thresholds over the fields' initial texts and sets the manual box from m_manualValue.
    updateRelaySettings(m_sourceType, m_gaugeIndex, m_onType, m_onValue, m_offType, m_offValue,
                        m_manualValue);
    const QString units = findUnitsClass(QStringLiteral("Pressure")).currentConversion.unitsText;
    m_onUnits->setText(units);
    m_offUnits->setText(units);
    applyType(m_onType, true);
    applyType(m_offType, false);
    --m_updateCounter;
    // updateRelaySettings has just cleared the mark. It is set again because the form holds only
    // defaults until the controller reports the relay's settings.
    CardPanelLook::markUnsaved(m_save, true);
    connect(controller, &VKDRelayCardController::relaySettings, this,
            &wgtVKDIORelaySettings::handleRelaySettings);
    connect(controller, &VKDRelayCardController::relayCurrentValues, this,
            &wgtVKDIORelaySettings::handleCurrentValues);
    // Asked only after both connections are made, so that an answer finds its handler in place.
    if (m_controller) {
        m_controller->requestRelaySettings(m_relayIndex);
        m_controller->requestRelayValue(m_relayIndex);
    }
    // Only the live value is polled each second; the settings are requested once, above.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &wgtVKDIORelaySettings::onTimer);
    m_timer.start();
}

// The QPointer turns null when the controller is destroyed, after which the ticks do nothing.
void wgtVKDIORelaySettings::onTimer()
{
    if (m_controller)
        m_controller->requestRelayValue(m_relayIndex);
}

// Runs for a user's choice as well as for setCurrentIndex in manual and updateRelaySettings. It
// keeps m_sourceType equal to the box, which updateRelaySettings relies on when it compares the
// two.
void wgtVKDIORelaySettings::on_cmbSensorRelay_currentIndexChanged(int index)
{
    index = keepInRange(m_sensor, index, 0, 2, 0, &m_updateCounter);
    m_sourceType = index;
    // Only the unit labels change here. The typed thresholds stay as they are and are read in the
    // new source's unit on the next confirm or save.
    const unitsConversion &conversion = sourceConversion(index);
    m_onUnits->setText(conversion.unitsText);
    m_offUnits->setText(conversion.unitsText);
    m_sourceCaption->setText(index == 2 ? QStringLiteral("Temperature") : QStringLiteral("Pressure"));
    for (QWidget *w : m_sourceOnly)
        w->setVisible(index != 0);
    // The buttons are singled out by type so that this does not bring back what the constructor
    // hid: without "control", source 0 shows the manual label and box but neither RELAY ON nor
    // RELAY OFF.
    for (QWidget *w : m_manualOnly)
        w->setVisible(index == 0 && (m_control || qobject_cast<QPushButton *>(w) == nullptr));
    CardPanelLook::markUnsaved(m_save, true);
}

void wgtVKDIORelaySettings::on_cmbGaugeNumberRelay_currentIndexChanged(int index)
{
    // The bounds 0 to 49 match the fifty entries added in the constructor; change both together.
    m_gaugeIndex = keepInRange(m_gauge, index, 0, 49, -1, &m_updateCounter);
    CardPanelLook::markUnsaved(m_save, true);
}

// Serves both thresholds, with "on" choosing the row. For example, applyType(0, false) greys out
// the off threshold's caption, field and unit and stores 0 in m_offType.
void wgtVKDIORelaySettings::applyType(int index, bool on)
{
    index = keepInRange(on ? m_onTypeBox : m_offTypeBox, index, 0, 2, -1, &m_updateCounter);
    const bool enabled = index != 0;
    // The type box itself is left out of the list, otherwise choosing "Disabled" could not be
    // undone.
    for (QWidget *w : on ? QList<QWidget *>{m_onCaption, m_onField, m_onUnits}
                         : QList<QWidget *>{m_offCaption, m_offField, m_offUnits})
        w->setEnabled(enabled);
    (on ? m_onType : m_offType) = index;
    CardPanelLook::markUnsaved(m_save, true);
}

// Takes the field's text into the raw member, using the conversion of the current source. Nothing
// is sent until the settings are saved.
void wgtVKDIORelaySettings::confirm(QLineEdit *field, float *value)
{
    if (!m_control)
        return;
    *value = confirmRawField(field, m_sourceType, &m_updateCounter);
    CardPanelLook::markUnsaved(m_save, true);
}

// Switches the relay at once, without a click on SAVE SETTINGS. Because it goes through the normal
// save, the gauge and threshold settings in the form are sent along with the state.
void wgtVKDIORelaySettings::manual(bool on)
{
    if (!m_control)
        return;
    ++m_updateCounter;
    // The save below reads the source from this box, so it must stand at manual control first; the
    // change also swaps the visible rows.
    if (m_sensor->currentIndex() != 0)
        m_sensor->setCurrentIndex(0);
    m_manualValue = on;
    // The save takes the state from the box and not from m_manualValue: manual(false) selects
    // index 1, which is sent as off.
    m_manualBox->setCurrentIndex(on ? 0 : 1);
    --m_updateCounter;
    on_btnSaveSettingsRelay_clicked();
}

void wgtVKDIORelaySettings::on_btnSaveSettingsRelay_clicked()
{
    // m_control dates from construction while hasPermission is asked anew, so a permission
    // withdrawn since then stops the sending too.
    if (!m_control || !CardPanelLook::hasPermission("control") || !m_controller)
        return;
    CardPanelLook::markUnsaved(m_save, false);
    const int sourceType = m_sensor->currentIndex();
    const unitsConversion &conversion = sourceConversion(sourceType);
    // A combo box without a selection reports -1; qMax turns that into 0.
    const int gaugeIndex = qMax(0, m_gauge->currentIndex());
    const int onType = qMax(0, m_onTypeBox->currentIndex());
    const int offType = qMax(0, m_offTypeBox->currentIndex());
    // The fields are read again here, so a text that was never confirmed is still included.
    m_onValue = PanelTexts::fieldToRaw(m_onField->text(), conversion, 0.0f);
    m_offValue = PanelTexts::fieldToRaw(m_offField->text(), conversion, 10000.0f);
    ++m_updateCounter;
    // Writes the converted numbers back, so that the fields show what is sent.
    rewrite(m_onField, PanelTexts::rawToField(m_onValue, conversion));
    rewrite(m_offField, PanelTexts::rawToField(m_offValue, conversion));
    --m_updateCounter;
    const bool manualOn = m_manualBox->currentIndex() == 0;
    m_controller->setRelaySettings(m_relayIndex, sourceType, gaugeIndex, onType, m_onValue, offType,
                                   m_offValue, manualOn);
}

void wgtVKDIORelaySettings::handleRelaySettings(int slot, int relayIndex, int sourceType, int gaugeIndex,
                                                int thresholdOnType, float thresholdOnValue,
                                                int thresholdOffType, float thresholdOffValue,
                                                int manualValue)
{
    // The slot and index tell the relays apart; without this test a tab would load another relay's
    // settings.
    if (!m_controller || slot != m_controller->slot() || relayIndex != m_relayIndex)
        return;
    updateRelaySettings(sourceType, gaugeIndex, thresholdOnType, thresholdOnValue, thresholdOffType,
                        thresholdOffValue, manualValue != 0);
}

void wgtVKDIORelaySettings::updateRelaySettings(int sourceType, int gaugeIndex, int thresholdOnType,
                                                float thresholdOnValue, int thresholdOffType,
                                                float thresholdOffValue, bool manualValue)
{
    // Taken from the incoming source type, as m_sourceType still holds the old one at this point.
    const unitsConversion &conversion = sourceConversion(sourceType);
    ++m_updateCounter;
    if (sourceType != m_sourceType) {
        // The box's handler does the rest, storing m_sourceType and changing units and rows.
        m_sensor->setCurrentIndex(sourceType);
        // The reading shown belonged to the old source; the placeholder stands in until the next
        // live value arrives.
        m_sourceValue->setText(PanelTexts::placeholderText(conversion));
    }
    if (gaugeIndex != m_gaugeIndex)
        m_gauge->setCurrentIndex(gaugeIndex);
    if (thresholdOnType != m_onType)
        m_onTypeBox->setCurrentIndex(thresholdOnType);
    if (thresholdOffType != m_offType)
        m_offTypeBox->setCurrentIndex(thresholdOffType);
    m_onValue = thresholdOnValue;
    m_offValue = thresholdOffValue;
    m_manualValue = manualValue;
    // Replaces anything typed but not yet saved.
    m_onField->setText(PanelTexts::rawToField(thresholdOnValue, conversion));
    m_offField->setText(PanelTexts::rawToField(thresholdOffValue, conversion));
    m_manualBox->setCurrentIndex(manualValue ? 0 : 1);
    // The box handlers run only on a change, so the rows are set here for unchanged types as well.
    applyType(m_onTypeBox->currentIndex(), true);
    applyType(m_offTypeBox->currentIndex(), false);
    --m_updateCounter;
    // Must stay last, since the handlers and applyType above have marked the form unsaved.
    CardPanelLook::markUnsaved(m_save, false);
}

// Replaces the grey "?" for good: from the first report on, the label is either green ON or red
// OFF.
void wgtVKDIORelaySettings::showState(bool on)
{
    QFont font(QStringLiteral("Sans Serif"), 16);
    m_state->setFont(font);
    m_state->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    m_state->setStyleSheet(on ? QStringLiteral("color: white; background-color: green;")
                              : QStringLiteral("color: white; background-color: red;"));
}

void wgtVKDIORelaySettings::handleCurrentValues(int slot, int relayIndex, int currentSourceValue,
                                                int currentValue)
{
    if (!m_controller || slot != m_controller->slot() || relayIndex != m_relayIndex)
        return;
    m_sourceValue->setText(sourceConversion(m_sourceType).formatValue(currentSourceValue, 1));
    // Any value other than 0 counts as on.
    showState(currentValue != 0);
}

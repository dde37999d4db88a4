// One VKD input's tab.
#include "wgtVKDIOInputSettings.h"

#include "CardPanelLook.h"
#include "PanelTexts.h"
#include "SCADAConnection.h"
#include "VKDControllers.h"
#include "VKDPanelParts.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace VKDPanelParts;

// Shows one input's live reading and lets its two scaling values be edited. Controller signals
// bring settings and readings for the input; typed text goes through confirm() into the members,
// and saving reads both fields again and sends the pair to the controller. The constructor depends
// on its order: children are named before slots are connected by name, and controller signals are
// connected before the first requests go out.
wgtVKDIOInputSettings::wgtVKDIOInputSettings(VKDIOCardController *controller, int inputIndex, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_inputIndex(inputIndex),
      m_control(CardPanelLook::hasPermission("control"))
{
    setWindowTitle(QStringLiteral("Form"));
    auto *grid = new QGridLayout(this);
    auto *info =
        caption(this, "lblInfo",
                QStringLiteral("Input 1 is at MODBUS input register xxxxx\n(16bit unsigned integer, 0 = "
                               "4mA, 65535 = 20mA)"),
                font().pointSize());
    grid->addWidget(info, 0, 0, 1, 4);
    m_save = new QPushButton(QStringLiteral("SAVE SETTINGS"), this);
    // The object name must equal the middle part of on_btnSaveSettings_clicked; the two edit
    // fields follow the same rule.
    m_save->setObjectName(QStringLiteral("btnSaveSettings"));
    grid->addWidget(m_save, 1, 0, 1, 2);
    auto *min = new QLabel(QStringLiteral("4mA value"), this);
    min->setObjectName(QStringLiteral("lblMinValue"));
    grid->addWidget(min, 2, 0);
    m_field4mA = new QLineEdit(QStringLiteral("0"), this);
    m_field4mA->setObjectName(QStringLiteral("txtScaled4mA"));
    grid->addWidget(m_field4mA, 2, 1);
    auto *max = new QLabel(QStringLiteral("20mA value"), this);
    max->setObjectName(QStringLiteral("lblMaxValue"));
    grid->addWidget(max, 3, 0);
    m_field20mA = new QLineEdit(QStringLiteral("10000"), this);
    m_field20mA->setObjectName(QStringLiteral("txtScaled20mA"));
    grid->addWidget(m_field20mA, 3, 1);
    auto *live = new QGridLayout;
    live->addWidget(caption(this, "lblCurrentInputCurrent", QStringLiteral("Current"), 6), 0, 0);
    m_current = liveValue(this, "txtCurrentInputCurrent", QStringLiteral("X.XXX mA"), LightGreenOnBlack);
    live->addWidget(m_current, 1, 0);
    live->addWidget(caption(this, "lblArrow", QStringLiteral("->"), 20), 1, 1);
    live->addWidget(caption(this, "lblCurrentInputScaled", QStringLiteral("Scaled result"), 6), 0, 2);
    m_scaled = liveValue(this, "txtCurrentInputScaled", QStringLiteral("X.XXX"), LightGreenOnBlack);
    live->addWidget(m_scaled, 1, 2);
    grid->addLayout(live, 2, 2, 2, 2);
    grid->setRowStretch(4, 1);
    // Looks up children by object name, so it has to run after the button and the fields have
    // their names.
    QMetaObject::connectSlotsByName(this);

    if (!m_control) {
        // Seen, not changed: the scaling is set by users with "control".
        m_save->hide();
        m_field4mA->setReadOnly(true);
        m_field20mA->setReadOnly(true);
    }
    // Shows the member defaults, 0 and 10000, until the controller answers, and starts with the
    // unsaved mark cleared.
    updateInputSettings(m_scaled4mA, m_scaled20mA);
    connect(controller, &VKDIOCardController::inputSettings, this,
            &wgtVKDIOInputSettings::handleInputSettings);
    connect(controller, &VKDIOCardController::inputValues, this, &wgtVKDIOInputSettings::handleInputValues);
    // Requested only after the connections above, so that even an immediate answer is received.
    controller->requestInputSettings(inputIndex);
    controller->requestInputValues();
}

void wgtVKDIOInputSettings::updateInputSettings(float scaled4mA, float scaled20mA)
{
    m_scaled4mA = scaled4mA;
    m_scaled20mA = scaled20mA;
    // setText() does not emit editingFinished, so loading values does not run confirm() and set
    // the unsaved mark again.
    m_field4mA->setText(PanelTexts::milliampText(scaled4mA));
    m_field20mA->setText(PanelTexts::milliampText(scaled20mA));
    CardPanelLook::markUnsaved(m_save, false);
}

void wgtVKDIOInputSettings::handleInputSettings(int slot, int inputIndex, float scaled4mA, float scaled20mA)
{
    // The signal carries a slot and an input index, and a tab takes only the settings that match
    // both of its own.
    if (slot == m_controller->slot() && inputIndex == m_inputIndex)
        updateInputSettings(scaled4mA, scaled20mA);
}

void wgtVKDIOInputSettings::handleInputValues(int slot, float current1, float current2, float current3,
                                              float scaled1, float scaled2, float scaled3)
{
    // One signal carries the readings of three inputs, so there is no index to compare; the range
    // test protects the array lookups below.
    if (slot != m_controller->slot() || m_inputIndex < 0 || m_inputIndex > 2)
        return;
    // Arrays let the tab pick its own pair by index: input index 1 takes current2 and scaled2.
    const float currents[3] = {current1, current2, current3};
    const float scaled[3] = {scaled1, scaled2, scaled3};
    m_current->setText(PanelTexts::milliampText(currents[m_inputIndex]) + QStringLiteral(" mA"));
    m_scaled->setText(PanelTexts::milliampText(scaled[m_inputIndex]));
}

// Pressing Enter emits both returnPressed and editingFinished, so this can run twice for one edit.
// It sets the unsaved mark without comparing old and new values.
void wgtVKDIOInputSettings::confirm(QLineEdit *field, float *value)
{
    if (!m_control)
        return;
    double number = 0.0;
    // Text that is not a number counts as 0 in either field.
    if (!PanelTexts::readNumber(field->text(), &number))
        number = 0.0;
    *value = float(number);
    rewrite(field, PanelTexts::milliampText(*value));
    CardPanelLook::markUnsaved(m_save, true);
}

void wgtVKDIOInputSettings::on_btnSaveSettings_clicked()
{
    // m_control was read once at construction, so the permission is asked for again at the moment
    // of saving.
    if (!m_control || !CardPanelLook::hasPermission("control"))
        return;
    CardPanelLook::markUnsaved(m_save, false);
    double number = 0.0;
    m_scaled4mA = PanelTexts::readNumber(m_field4mA->text(), &number) ? float(number) : 0.0f;
    // Text that still cannot be read here falls back to the member defaults, 0 at 4 mA and 10000
    // at 20 mA.
    m_scaled20mA = PanelTexts::readNumber(m_field20mA->text(), &number) ? float(number) : 10000.0f;
    rewrite(m_field4mA, PanelTexts::milliampText(m_scaled4mA));
    rewrite(m_field20mA, PanelTexts::milliampText(m_scaled20mA));
    // Sends the numbers as parsed, not the formatted text put back in the fields.
    m_controller->setInputSettings(m_inputIndex, m_scaled4mA, m_scaled20mA);
}

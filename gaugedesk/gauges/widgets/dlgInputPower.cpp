/*
 * Lets the user pick one input and a line power state, and passes both to InputCardRequests when
 * the base class accepts OK. The card type is fixed here, so callers give only the connection and
 * slot.
 */
#include "dlgInputPower.h"

#include "CardTypeTable.h"
#include "InputCardRequests.h"
#include "SCADAConnection.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

dlgInputPower::dlgInputPower(SCADAConnection *connection, int slot, QWidget *parent)
    : InputSettingDialog(connection, slot, int(CardType::Analog420Input), parent)
{
    setObjectName(QStringLiteral("dlgInputPower"));
    setWindowTitle(QStringLiteral("Input Power"));
    resize(400, 68);
    auto *label = new QLabel(QStringLiteral("Input"), this);
    label->setObjectName(QStringLiteral("label"));
    m_input = inputChooser();
    m_power = new QCheckBox(QStringLiteral("Line power enabled"), this);
    m_power->setObjectName(QStringLiteral("checkBox"));
    m_fields->addWidget(label, 0, 0);
    m_fields->addWidget(m_input, 0, 1);
    m_fields->addWidget(m_power, 0, 2);
    finishForm();
}

void dlgInputPower::send()
{
    // The check box starts unticked and is not filled from the card, so OK without a change passes
    // false.
    InputCardRequests::setLinePower(m_connection, m_slot, chosenInput(m_input), m_power->isChecked());
}

/*
 * Collects the values that one input should read at 4 mA and at 20 mA and sends them as a pair.
 * The constructor only builds the fields, which start empty; the text is turned into numbers in
 * send(), after the base class has found the connection open.
 */
#include "dlgInputScaling.h"

#include "GaugeTableRules.h"
#include "InputCardRequests.h"
#include "SCADAConnection.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

dlgInputScaling::dlgInputScaling(SCADAConnection *connection, int slot, int cardType, QWidget *parent)
    : InputSettingDialog(connection, slot, cardType, parent)
{
    setObjectName(QStringLiteral("dlgInputScaling"));
    setWindowTitle(QStringLiteral("Input Scaling"));
    resize(400, 89);
    auto *inputLabel = new QLabel(QStringLiteral("Input"), this);
    inputLabel->setObjectName(QStringLiteral("label"));
    m_input = inputChooser();
    auto *at4Label = new QLabel(QStringLiteral("4ma value"), this);
    at4Label->setObjectName(QStringLiteral("label_2"));
    m_at4 = new QLineEdit(this);
    m_at4->setObjectName(QStringLiteral("txtOutput4"));
    auto *at20Label = new QLabel(QStringLiteral("20ma value"), this);
    at20Label->setObjectName(QStringLiteral("label_3"));
    m_at20 = new QLineEdit(this);
    m_at20->setObjectName(QStringLiteral("txtOutput20"));
    m_fields->addWidget(inputLabel, 0, 0);
    m_fields->addWidget(m_input, 0, 1);
    m_fields->addWidget(at4Label, 1, 0);
    m_fields->addWidget(m_at4, 1, 1);
    m_fields->addWidget(at20Label, 2, 0);
    m_fields->addWidget(m_at20, 2, 1);
    finishForm();
}

void dlgInputScaling::send()
{
    // The two ends are neither compared nor limited here, so a falling scale such as 100 at 4 mA
    // and 0 at 20 mA is passed on as typed. Values are narrowed to float, which keeps about seven
    // significant digits.
    const float at4 = float(GaugeTableRules::cellNumber(m_at4->text()));
    const float at20 = float(GaugeTableRules::cellNumber(m_at20->text()));
    InputCardRequests::setScaling(m_connection, m_slot, m_cardType, chosenInput(m_input), at4, at20);
}

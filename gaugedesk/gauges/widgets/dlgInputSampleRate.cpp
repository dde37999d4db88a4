/*
 * Asks for one sample interval in seconds and sends it for the whole card, so unlike the dialogs
 * for a single input it has no input chooser. The base class calls send() once OK finds the
 * connection open.
 */
#include "dlgInputSampleRate.h"

#include "GaugeTableRules.h"
#include "InputCardRequests.h"
#include "SCADAConnection.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

dlgInputSampleRate::dlgInputSampleRate(SCADAConnection *connection, int slot, int cardType, QWidget *parent)
    : InputSettingDialog(connection, slot, cardType, parent)
{
    setObjectName(QStringLiteral("dlgInputSampleRate"));
    setWindowTitle(QStringLiteral("Input Sample Rate"));
    resize(511, 68);
    auto *range = new QLabel(QStringLiteral("Enter a number between 1 and 3600"), this);
    range->setObjectName(QStringLiteral("label_2"));
    range->setAlignment(Qt::AlignCenter);
    auto *label = new QLabel(QStringLiteral("Seconds per sample"), this);
    label->setObjectName(QStringLiteral("label"));
    m_seconds = new QLineEdit(this);
    m_seconds->setObjectName(QStringLiteral("txtSampleRate"));
    m_fields->addWidget(range, 0, 0, 1, 2);
    m_fields->addWidget(label, 1, 0);
    m_fields->addWidget(m_seconds, 1, 1);
    finishForm();
}

void dlgInputSampleRate::send()
{
    // Out-of-range numbers are moved to the nearest bound without a message: 0 is sent as 1 and
    // 7200 as 3600.
    const int seconds =
        qBound(FewestSeconds, GaugeTableRules::cellInteger(m_seconds->text().trimmed()), MostSeconds);
    InputCardRequests::setSampleRate(m_connection, m_slot, m_cardType, seconds);
}

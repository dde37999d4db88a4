/*
 * Builds the frame of an input setting dialog and decides when its setting goes out. The
 * constructor lays out an empty field grid beside the buttons; a derived constructor fills the
 * grid and then calls finishForm(). OK leads to the derived send() only while the connection is
 * open.
 */
#include "InputSettingDialog.h"

#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>

InputSettingDialog::InputSettingDialog(SCADAConnection *connection, int slot, int cardType, QWidget *parent)
    : QDialog(parent), m_connection(connection), m_slot(slot), m_cardType(cardType)
{
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    m_fields = new QGridLayout;
    m_fields->setSpacing(4);
    layout->addLayout(m_fields, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}

void InputSettingDialog::finishForm()
{
    // Binds by object name: on_buttonBox_accepted is found through the child called "buttonBox",
    // so renaming either one silently disconnects OK. A second call would connect it twice.
    QMetaObject::connectSlotsByName(this);
}

QComboBox *InputSettingDialog::inputChooser()
{
    auto *chooser = new QComboBox(this);
    chooser->setObjectName(QStringLiteral("comboBox"));
    chooser->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    return chooser;
}

int InputSettingDialog::chosenInput(const QComboBox *chooser) const
{
    // The list shows 1 to 4 but requests take the zero-based index: "3" gives 2, and no selection
    // (-1) gives 0.
    return qBound(0, chooser->currentIndex(), 3);
}

void InputSettingDialog::on_buttonBox_accepted()
{
    if (!m_connection || !m_connection->isOpen) {
        UserPrompt::critical(this, QStringLiteral("Not connected"), QStringLiteral("Not connected"));
        return;
    }
    send();
    accept();
}

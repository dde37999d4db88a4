// The add and remove slave dialog of the MODBUS master slave list.
#include "dlgMODBUSMasterSlaveAddRemove.h"

#include "SCADAConnection.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>

// Asks for a slave address and, when adding, a slave type chosen from the list the unit sends. The
// types are requested as the dialog opens and fill the combo box when the answer arrives, so the
// box may be empty for a while. OK copies the input into public fields that the caller reads
// afterwards. Both modes share the same widgets; removing just hides the type row.
dlgMODBUSMasterSlaveAddRemove::dlgMODBUSMasterSlaveAddRemove(SCADAConnection *connection, bool addMode,
                                                             QWidget *parent)
    : QDialog(parent)
{
    if (connection) {
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
        // Connected before the request goes out, so the answer cannot be missed.
        connect(connection, &SCADAConnection::slaveTypeList, this,
                &dlgMODBUSMasterSlaveAddRemove::handleSlaveTypeList);
        connection->requestSlaveTypes();
    }
    setObjectName(QStringLiteral("dlgMODBUSMasterSlaveAddRemove"));
    setWindowTitle(QStringLiteral("Add Slave"));
    resize(326, 112);
    auto *grid = new QGridLayout(this);
    auto *lblAddress = new QLabel(QStringLiteral("Slave address:"), this);
    lblAddress->setObjectName(QStringLiteral("lblAddress"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("txtAddress"));
    auto *lblType = new QLabel(QStringLiteral("Slave type:"), this);
    lblType->setObjectName(QStringLiteral("lblSlaveType"));
    m_types = new QComboBox(this);
    m_types->setObjectName(QStringLiteral("cmbSlaveType"));
    m_types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    grid->addWidget(lblAddress, 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(lblType, 1, 0);
    grid->addWidget(m_types, 1, 1, 1, 2);
    grid->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttons, 0, 3, 2, 1);
    setTabOrder(m_address, m_types);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Finds on_buttonBox_accepted through the object name "buttonBox", so it must come after the
    // names are set.
    QMetaObject::connectSlotsByName(this);
    if (!addMode) {
        setWindowTitle(QStringLiteral("Remove Slave"));
        lblType->hide();
        m_types->hide();
    }
    // Stays at this value when the dialog is cancelled, which lets a caller tell that no address
    // was entered.
    enteredAddress = -1000;
}

void dlgMODBUSMasterSlaveAddRemove::handleSlaveTypeList(const QStringList &names,
                                                        const QStringList &descriptions)
{
    // The list may arrive more than once; without clearing, its entries would pile up.
    m_types->clear();
    // The user sees the description while the name travels as item data. A description without a
    // matching name gets an empty one.
    for (int i = 0; i < descriptions.size(); ++i)
        m_types->addItem(descriptions[i], i < names.size() ? names[i] : QString());
    // Wide enough for the longest description.
    if (sizeHint().width() > width())
        resize(sizeHint().width(), height());
}

void dlgMODBUSMasterSlaveAddRemove::on_buttonBox_accepted()
{
    // Empty or non-numeric text gives 0.
    enteredAddress = m_address->text().toInt();
    // The current index is -1 while no types have arrived, and the name is then empty. The hidden
    // box is filled when removing too, so a name can be set in that mode as well.
    chosenTypeName = m_types->currentIndex() >= 0 ? m_types->currentData().toString() : QString();
}

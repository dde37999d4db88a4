// The create and rename gauge dialog of the MODBUS slave panel.
#include "dlgMODBUSMasterCreateGauge.h"

#include "MODBUSMasterCardController.h"
#include "MODBUSMasterForms.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

// Asks for a gauge's index and name and leaves them in public fields for the caller to read once
// the dialog has closed. An index above 0 opens it for renaming with the index locked; otherwise
// the lowest index not used on this slave is proposed. Typing an index updates the status line,
// and OK copies the fields out after a last check for a clash. The slots are connected by object
// name, so the names set here must match the slot names.
dlgMODBUSMasterCreateGauge::dlgMODBUSMasterCreateGauge(MODBUSMasterCardController *controller,
                                                       int slaveAddress, int index, const QString &name,
                                                       QWidget *parent)
    : QDialog(parent), m_controller(controller), m_slaveAddress(slaveAddress), m_openingIndex(index)
{
    // The dialog makes no sense without its unit, so losing the connection cancels it.
    if (controller && controller->connection())
        connect(controller->connection(), &SCADAConnection::connectionClosed, this, &QDialog::reject);
    setObjectName(QStringLiteral("dlgMODBUSMasterCreateGauge"));
    setWindowTitle(QStringLiteral("Create Gauge"));
    resize(280, 144);
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    auto *lblIndex = new QLabel(QStringLiteral("Gauge index"), this);
    lblIndex->setObjectName(QStringLiteral("lblIndex"));
    m_index = new QLineEdit(this);
    m_index->setObjectName(QStringLiteral("txtAddress"));
    auto *lblName = new QLabel(QStringLiteral("Gauge name"), this);
    lblName->setObjectName(QStringLiteral("label_2"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("txtName"));
    grid->addWidget(lblIndex, 0, 0);
    grid->addWidget(m_index, 0, 1);
    grid->addWidget(lblName, 1, 0);
    grid->addWidget(m_name, 1, 1);
    layout->addLayout(grid);
    m_status = new QLabel(QStringLiteral("Status: OK"), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);

    int shown = index;
    if (index > 0) {
        m_index->setEnabled(false);
        lblIndex->setEnabled(false);
        m_name->setText(name);
        setWindowTitle(QStringLiteral("Rename Gauge"));
        m_rename = true;
    } else {
        shown = 1;
        // With indexes 1 and 2 in use the loop stops at 3. When 1 to 8 are all taken it proposes
        // 9, which the status line then reports as out of range.
        while (indexInUse(shown))
            ++shown;
        m_name->setText(QStringLiteral("MODBUS%1").arg(shown));
        m_rename = false;
    }
    // Setting the text runs on_txtAddress_textChanged, so m_rename and the slots must be in place
    // before this.
    m_index->setText(QString::number(shown));
}

bool dlgMODBUSMasterCreateGauge::indexInUse(int index) const
{
    // Without a controller no index counts as used, so a new gauge is offered index 1.
    if (!m_controller)
        return false;
    // The card holds gauges of several slaves, so both parts of the address must match. Address
    // 0x0205 is slave 5 with index 3, and blocks index 3 for slave 5 alone.
    for (const GaugeController *gauge : m_controller->gauges)
        if (MODBUSMasterForms::slaveOf(gauge->address()) == (m_slaveAddress & 0xFF) &&
            MODBUSMasterForms::indexOf(gauge->address()) == index)
            return true;
    return false;
}

void dlgMODBUSMasterCreateGauge::on_txtAddress_textChanged(const QString &text)
{
    // A gauge being renamed uses its own index, which would otherwise be shown as a clash.
    if (m_rename)
        return;
    bool ok = false;
    const int index = text.toInt(&ok);
    // Empty or non-numeric text fails the conversion and gets the same message as a number outside
    // the range.
    if (!ok || index < 1 || index > 8) {
        m_status->setText(QStringLiteral("Status: Not a valid gauge index (must be 1-8)."));
        m_status->setStyleSheet(QStringLiteral("background: red"));
    } else if (indexInUse(index)) {
        m_status->setText(QStringLiteral("Status: Gauge index %1 is already used.").arg(index));
        m_status->setStyleSheet(QStringLiteral("background: red"));
    } else {
        m_status->setText(QStringLiteral("Status: OK"));
        m_status->setStyleSheet(QString());
    }
}

void dlgMODBUSMasterCreateGauge::on_buttonBox_accepted()
{
    enteredIndex = m_index->text().toInt();
    // When renaming, the gauge's own index is in use and must be let through. When creating, the
    // opening index is 0 or less and exempts no index that a gauge can have.
    if (indexInUse(enteredIndex) && enteredIndex != m_openingIndex) {
        UserPrompt::critical(this, QStringLiteral("Gauge Index Exists"),
                             QStringLiteral("There is already a gauge with that gauge index!"));
        return;
    }
    enteredName = m_name->text();
}

/*
 * Builds a small form that adds an HXR gauge to a gauge card or starts one of two HXR procedures
 * on it. Adding turns the chosen model and the typed address into coefficient text, writes that to
 * a temporary file and passes its path to the controller's sendCoefficients. ADD and both
 * procedures first go through connected(), which tells the user when there is no open connection.
 * A successful add emits addedGauge and then closed, while Cancel and a confirmed procedure emit
 * closed alone. The controller is watched through a QPointer and is not owned here.
 */
#include "wgtAddGauge.h"

#include "DeskHost.h"
#include "GaugeControllers.h"
#include "GaugeTableRules.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryFile>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The object name matters more than the caption: connectSlotsByName wires the clicked signal of a
// child named btnAdd to on_btnAdd_clicked, so a renamed button loses its slot.
QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}
} // namespace

wgtAddGauge::wgtAddGauge(GenericGaugeCardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("wgtAddGauge"));
    resize(550, 208);
    setMinimumWidth(550);
    auto *outer = new QHBoxLayout(this);
    auto *grid = new QGridLayout;
    auto *typeLabel = new QLabel(QStringLiteral("Gauge type"), this);
    typeLabel->setObjectName(QStringLiteral("label"));
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("cmbGaugeType"));
    m_type->addItems({QStringLiteral("HXR K210"), QStringLiteral("HXR K220"), QStringLiteral("HXR K230"),
                      QStringLiteral("HXR K240")});
    auto *addressLabel = new QLabel(QStringLiteral("Address"), this);
    addressLabel->setObjectName(QStringLiteral("lblAddress"));
    // The preset equals LowestAddress, so the untouched form already holds an address within
    // range.
    m_address = new QLineEdit(QStringLiteral("32"), this);
    m_address->setObjectName(QStringLiteral("txtAddress"));
    grid->addWidget(typeLabel, 0, 0);
    grid->addWidget(m_type, 0, 1);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(m_address, 1, 1);
    grid->setRowStretch(2, 1);
    outer->addLayout(grid, 1);

    auto *buttons = new QVBoxLayout;
    QPushButton *add = button(this, "btnAdd", QStringLiteral("ADD"));
    QPushButton *cancel = button(this, "btnCancel", QStringLiteral("Cancel"));
    QPushButton *search = button(this, "btnHXRGaugeSearch", QStringLiteral("HXR gauge search"));
    QPushButton *autoVoltage = button(this, "cmbHXRAutoVoltage", QStringLiteral("HXR auto-voltage"));
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(search);
    buttons->addWidget(autoVoltage);
    outer->addLayout(buttons);

    setTabOrder(m_type, m_address);
    setTabOrder(m_address, add);
    setTabOrder(add, cancel);
    setTabOrder(cancel, search);
    setTabOrder(search, autoVoltage);
    // Has to stay last: the lookup finds only children that already exist and carry their names.
    QMetaObject::connectSlotsByName(this);
}

// Uses deleteLater because this runs inside the click handler of a button the form owns, and an
// immediate delete would destroy that button while it is still emitting. A host that keeps a
// pointer to the form must expect it to be gone after closed.
void wgtAddGauge::finish()
{
    emit closed();
    deleteLater();
}

// True only when the controller still exists and its connection is open, so callers may use
// m_controller directly straight after it.
bool wgtAddGauge::connected()
{
    if (m_controller && m_controller->connection() && m_controller->connection()->isOpen)
        return true;
    UserPrompt::critical(this, QStringLiteral("Not connected"), QStringLiteral("Not connected"));
    return false;
}

void wgtAddGauge::on_btnAdd_clicked()
{
    if (!connected())
        return;
    const QString type = m_type->currentText().trimmed();
    if (!type.startsWith(QLatin1String("HXR")))
        return;
    // On failure addHXRGauge has already shown the reason, and the form stays open so that the
    // entry can be corrected.
    if (addHXRGauge(type)) {
        emit addedGauge();
        finish();
    }
}

// Relies on connected() having just succeeded, as m_controller is used without a null check.
bool wgtAddGauge::addHXRGauge(const QString &type)
{
    // Both limits are accepted: 32 and 48 pass, while 31 and 49 are refused.
    const int address = GaugeTableRules::cellInteger(m_address->text().trimmed());
    if (address < LowestAddress || address > HighestAddress) {
        UserPrompt::critical(
            this, QStringLiteral("Invalid Address"),
            QStringLiteral("The address must be between %1 and %2!").arg(LowestAddress).arg(HighestAddress));
        return false;
    }
    // A duplicate is refused before any file is written. Disabled gauges count too, because the
    // enabled state is not looked at.
    for (const GaugeController *gauge : m_controller->gauges) {
        if (gauge->address() == address) {
            UserPrompt::critical(this, QStringLiteral("Address Used"),
                                 QStringLiteral("That address is already used!"));
            return false;
        }
    }
    const QByteArray text = GaugeTableRules::hxrCoefficientText(address, type).toUtf8();
    // The unit names a gauge made from a file whose name begins "__HXR" after its address.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("__HXR__.XXXXXX")));
    // The flush belongs to the test because write may only fill a buffer; a full disk can show up
    // no earlier than here.
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        UserPrompt::critical(this, QStringLiteral("Error Creating Temporary File"),
                             QStringLiteral("Error creating temporary coefficient file!"));
        return false;
    }
    // Closing does not remove the file. QTemporaryFile deletes it when the object goes out of
    // scope, so the path is good until this method returns and sendCoefficients must have read it
    // by then.
    file.close();
    const QString path = file.fileName();
    if (deskHost())
        deskHost()->setSaveDir(QStringLiteral("COE"), path);
    if (!m_controller->sendCoefficients(path)) {
        UserPrompt::critical(this, QStringLiteral("Error Adding HXR Gauge"),
                             QStringLiteral("Unexpected error adding HXR gauge!"));
        return false;
    }
    return true;
}

void wgtAddGauge::on_btnCancel_clicked()
{
    finish();
}

// Common path of both procedure buttons, which differ only in their texts and in the controller
// method passed as request. The connection is tested before the question, so the user is not asked
// about something that cannot be sent.
void wgtAddGauge::startLineProcedure(const QString &title, const QString &text,
                                     bool (GenericGaugeCardController::*request)())
{
    if (!connected())
        return;
    if (UserPrompt::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) !=
        QMessageBox::Yes)
        return;
    // Tested again because the question box runs its own event loop, during which the controller
    // may be deleted and the QPointer cleared.
    if (m_controller)
        (m_controller.data()->*request)();
    finish();
}

void wgtAddGauge::on_btnHXRGaugeSearch_clicked()
{
    startLineProcedure(QStringLiteral("Perform HXR Gauge Search?"),
                       QStringLiteral("Do you want to search for HXR gauges?"),
                       &GenericGaugeCardController::startHXRGaugeSearch);
}

void wgtAddGauge::on_cmbHXRAutoVoltage_clicked()
{
    startLineProcedure(QStringLiteral("Perform HXR Auto Voltage Process?"),
                       QStringLiteral("Do you want to run the HXR auto voltage process?"),
                       &GenericGaugeCardController::startHXRAutoVoltage);
}

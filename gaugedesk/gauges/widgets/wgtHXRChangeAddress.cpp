/*
 * Builds a small form that takes a new gauge address, checks it step by step and, once the user
 * confirms, passes the old and new addresses to the card controller. The owner fills the list of
 * used addresses through addUsedAddress() before the user presses the button, since the list is
 * read at that moment. A failed check shows a prompt and leaves the form open for another try.
 * Both ways out emit closed() and then schedule the form's own deletion.
 */
#include "wgtHXRChangeAddress.h"

#include "GaugeTableRules.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

wgtHXRChangeAddress::wgtHXRChangeAddress(GenericGaugeCardController *card, int oldAddress, QWidget *parent)
    : QWidget(parent), m_card(card), m_oldAddress(oldAddress)
{
    setObjectName(QStringLiteral("wgtHXRChangeAddress"));
    resize(300, 150);
    auto *grid = new QGridLayout(this);
    auto *explanation = new QLabel(
        QStringLiteral(
            "You can change a HXR gauge's address here. Please note that gauge data logging and plotting "
            "will start over with the new address, and up to 24 hours of recent data for the old address "
            "will be removed when the gauge entry for the old address is deleted."),
        this);
    explanation->setObjectName(QStringLiteral("label_2"));
    explanation->setWordWrap(true);
    auto *old = new QLabel(QStringLiteral("Old address: %1").arg(oldAddress), this);
    old->setObjectName(QStringLiteral("lblOldAddress"));
    auto *set = new QPushButton(QStringLiteral("SET ADDRESS"), this);
    set->setObjectName(QStringLiteral("btnSetAddress"));
    auto *caption = new QLabel(QStringLiteral("New address:"), this);
    caption->setObjectName(QStringLiteral("label"));
    m_newAddress = new QLineEdit(this);
    m_newAddress->setObjectName(QStringLiteral("txtNewAddress"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    grid->addWidget(explanation, 0, 0, 1, 3);
    grid->addWidget(old, 1, 0, 1, 2);
    grid->addWidget(set, 1, 2);
    grid->addWidget(caption, 2, 0);
    grid->addWidget(m_newAddress, 2, 1);
    grid->addWidget(cancel, 2, 2);
    // At least 300 x 150, and at its narrowest as tall as the wrapped warning needs in the
    // font and style in use, so no size the form allows cuts the warning.
    ensurePolished();
    // The width is settled first because the height of a word-wrapped label depends on it; a wide
    // font can push the grid's own minimum past 300.
    const int narrowest = qMax(300, grid->totalMinimumSize().width());
    setMinimumSize(narrowest, qMax(150, grid->totalHeightForWidth(narrowest)));
    setTabOrder(m_newAddress, set);
    setTabOrder(set, cancel);
    // Connects on_<objectName>_<signal> slots to children by name, so it must follow the
    // setObjectName() calls; renaming "btnSetAddress" or "btnCancel" alone would silently
    // disconnect that button.
    QMetaObject::connectSlotsByName(this);
}

void wgtHXRChangeAddress::on_btnSetAddress_clicked()
{
    if (!m_card || !m_card->connection() || !m_card->connection()->isOpen) {
        UserPrompt::critical(this, QStringLiteral("Not connected"), QStringLiteral("Not connected"));
        return;
    }
    const int address = GaugeTableRules::cellInteger(m_newAddress->text().trimmed());
    // Both bounds are allowed: 100 and 108 pass, 99 and 109 do not. The prompt spells the bounds
    // out as text, so it must change together with the constants.
    if (address < LowestAddress || address > HighestAddress) {
        UserPrompt::critical(this, QStringLiteral("Invalid Address"),
                             QStringLiteral("The address must be between 100 and 108!"));
        return;
    }
    // Tested before the used list, so that retyping the gauge's own address gets this message even
    // if the list holds it too.
    if (address == m_oldAddress) {
        UserPrompt::critical(this, QStringLiteral("Same Address"),
                             QStringLiteral("You must choose a new address!"));
        return;
    }
    if (m_usedAddresses.contains(address)) {
        UserPrompt::critical(
            this, QStringLiteral("Address Used"),
            QStringLiteral("That address is used by another gauge entry! If you really want to change "
                           "this gauge to that address, delete the old gauge entry first."));
        return;
    }
    if (UserPrompt::question(this, QStringLiteral("Really Set Address?"),
                             QStringLiteral("Are you sure you want to change gauge address %1 to %2?")
                                 .arg(m_oldAddress)
                                 .arg(address),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    // The controller may have been destroyed while the question was open; the QPointer then reads
    // null and the form just closes.
    if (m_card)
        m_card->changeHXRAddress(m_oldAddress, address);
    // deleteLater() waits for the event loop because this slot runs inside a signal of the form's
    // own child button, which an immediate delete would destroy in mid-call.
    emit closed();
    deleteLater();
}

void wgtHXRChangeAddress::on_btnCancel_clicked()
{
    emit closed();
    deleteLater();
}

/*
 * Asks for a user name, has the deletion confirmed and sends it to the unit. Delete stands outside
 * the button box and does not close the dialog, so several users can be deleted in turn; Cancel or
 * the closing of the connection ends it. Each request that went out is announced by requestSent(),
 * which says nothing of the unit's answer.
 */
#include "dlgDeleteUser.h"

#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgDeleteUser::dlgDeleteUser(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgDeleteUser"));
    setWindowTitle(QStringLiteral("Delete User"));
    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QStringLiteral("txtUsername"));
    auto *deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    deleteButton->setObjectName(QStringLiteral("btnDelete"));
    // Return in the name field must not press Delete.
    deleteButton->setAutoDefault(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));

    auto *fields = new QFormLayout;
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(m_userName, 1);
    nameRow->addWidget(deleteButton);
    fields->addRow(QStringLiteral("Username"), nameRow);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    // Finds on_btnDelete_clicked() through the button's object name.
    QMetaObject::connectSlotsByName(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}

void dlgDeleteUser::on_btnDelete_clicked()
{
    const QString name = m_userName->text();
    // No is the default button, so a hasty Return deletes nothing.
    if (UserPrompt::question(this, QStringLiteral("Delete User?"),
                             QStringLiteral("Are you sure you want to delete the user \"%1\"?").arg(name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Tested after the question, because the connection may have closed or gone while it was open.
    // When nothing can be sent, no signal is emitted.
    if (m_connection && m_connection->isOpen && m_connection->deleteUser(name))
        emit requestSent(name);
}

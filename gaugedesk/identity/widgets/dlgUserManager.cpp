/*
 * Offers two buttons that run the create or the delete dialog on one connection and shows what the
 * unit answers. A dialog's requestSent signal is recorded in m_requests under its kind, and the
 * unit's userCreated or userDeleted signal is later matched against that record in report(). The
 * answer can come while the account dialog is still open or after it has gone, so m_open decides
 * which window the message box belongs to. A closed connection also closes the manager.
 */
#include "dlgUserManager.h"

#include "DeskLog.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "dlgCreateUser.h"
#include "dlgDeleteUser.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgUserManager::dlgUserManager(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgUserManager"));
    setWindowTitle(QStringLiteral("Users"));
    auto *create = new QPushButton(QStringLiteral("Create user"), this);
    create->setObjectName(QStringLiteral("btnCreateUser"));
    auto *remove = new QPushButton(QStringLiteral("Delete user"), this);
    remove->setObjectName(QStringLiteral("btnDeleteUser"));
    // Keeps the Enter key from triggering an account action by way of the dialog's default button.
    for (QPushButton *button : {create, remove})
        button->setAutoDefault(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(create);
    layout->addWidget(remove);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(240);

    QMetaObject::connectSlotsByName(this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (connection) {
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
        connect(connection, &SCADAConnection::userCreated, this,
                [this](bool done) { report(UserRequests::Create, done); });
        connect(connection, &SCADAConnection::userDeleted, this,
                [this](bool done) { report(UserRequests::Delete, done); });
    }
}

void dlgUserManager::on_btnCreateUser_clicked()
{
    // The dialog is a child of the manager, so it dies with it if the manager is destroyed during
    // exec(). The QPointer is then null, the delete below does nothing, and no member is touched
    // after exec().
    QPointer<dlgCreateUser> dialog = new dlgCreateUser(m_connection, this);
    connect(dialog, &dlgCreateUser::requestSent, this,
            [this](const QString &name) { m_requests.sent(UserRequests::Create, name); });
    // Clears itself when the dialog is deleted, after which report() uses the manager as parent.
    m_open = dialog.data();
    dialog->exec();
    delete dialog.data();
}

void dlgUserManager::on_btnDeleteUser_clicked()
{
    QPointer<dlgDeleteUser> dialog = new dlgDeleteUser(m_connection, this);
    connect(dialog, &dlgDeleteUser::requestSent, this,
            [this](const QString &name) { m_requests.sent(UserRequests::Delete, name); });
    m_open = dialog.data();
    dialog->exec();
    delete dialog.data();
}

void dlgUserManager::report(UserRequests::Kind kind, bool done)
{
    // Without a matching request there is no title or text to show, so the verdict goes to the log
    // only.
    const UserRequests::Verdict verdict = m_requests.answered(kind, done);
    if (!verdict.matched) {
        DeskLog::line(QStringLiteral("User manager: a verdict of the unit without an open request; ignored"));
        return;
    }
    QWidget *parent = m_open ? static_cast<QWidget *>(m_open.data()) : this;
    if (done)
        UserPrompt::information(parent, verdict.title, verdict.text);
    else
        UserPrompt::warning(parent, verdict.title, verdict.text);
}

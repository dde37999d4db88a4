/*
 * Collects the data of a new account and sends it to the unit once the user has confirmed. The
 * button box reports a press first through clicked(), where the request is made, and then through
 * accepted() or rejected(), which close the dialog. The connection is held weakly and tested again
 * before use, and its closing rejects the dialog.
 */
#include "dlgCreateUser.h"

#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

dlgCreateUser::dlgCreateUser(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgCreateUser"));
    setWindowTitle(QStringLiteral("Create User"));
    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QStringLiteral("txtUsername"));
    m_password1 = new QLineEdit(this);
    m_password1->setObjectName(QStringLiteral("txtPassword1"));
    m_password1->setEchoMode(QLineEdit::Password);
    m_password2 = new QLineEdit(this);
    m_password2->setObjectName(QStringLiteral("txtPassword2"));
    m_password2->setEchoMode(QLineEdit::Password);
    m_admin = new QCheckBox(QStringLiteral("Administrator account"), this);
    m_admin->setObjectName(QStringLiteral("chkIsAdmin"));
    // The unit item "Control"; an administrator holds it with "UserAdmin".
    m_control = new QCheckBox(QStringLiteral("May change the unit's settings"), this);
    m_control->setObjectName(QStringLiteral("chkControl"));
    // Ticking the administrator box ticks the settings box and locks it. Unticking unlocks it but
    // leaves it ticked, so the user has to clear it by hand.
    connect(m_admin, &QCheckBox::toggled, this, [this](bool admin) {
        if (admin)
            m_control->setChecked(true);
        m_control->setEnabled(!admin);
    });
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Username"), m_userName);
    fields->addRow(QStringLiteral("Password"), m_password1);
    fields->addRow(QStringLiteral("Verify password"), m_password2);
    fields->addRow(QString(), m_admin);
    fields->addRow(QString(), m_control);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_buttons);

    // Ties the button box to on_buttonBox_clicked() by its object name, so the name and the slot
    // must change together.
    QMetaObject::connectSlotsByName(this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}

void dlgCreateUser::on_buttonBox_clicked(QAbstractButton *button)
{
    // clicked() comes for Cancel as well; only Ok goes on.
    if (m_buttons->buttonRole(button) != QDialogButtonBox::AcceptRole)
        return;
    const QString name = m_userName->text();
    // The passwords are compared before the question, so a mismatch sends nothing.
    if (m_password1->text() != m_password2->text()) {
        UserPrompt::critical(this, QStringLiteral("Passwords Don't Match"),
                             QStringLiteral("The passwords you entered do not match."));
    } else if (UserPrompt::question(
                   this, QStringLiteral("Create User?"),
                   QStringLiteral("Are you sure you want to create the user \"%1\"?").arg(name),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        // The question runs its own event loop, in which the connection can close or be destroyed;
        // the weak pointer is then null. requestSent() goes out only when createUser() reports
        // success.
        if (m_connection && m_connection->isOpen &&
            m_connection->createUser(name, m_password1->text(), m_admin->isChecked())) {
            emit requestSent(name);
            // The right is asked for after the account it names. For an administrator it is not
            // sent, although the box is ticked then.
            if (m_control->isChecked() && !m_admin->isChecked())
                m_connection->setUserAuthorization(name, QStringLiteral("Control"), 1);
        }
    }
    // Reached after a mismatch, a No and a sent request alike, so the passwords do not stay in the
    // fields.
    m_password1->clear();
    m_password2->clear();
}

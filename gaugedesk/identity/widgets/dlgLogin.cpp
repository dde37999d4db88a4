// The unit's login dialog.
#include "dlgLogin.h"

#include "SCADAConnection.h"
#include "UnitNames.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgLogin::dlgLogin(SCADAConnection *connection, const QByteArray &challenge, QWidget *parent)
    : QDialog(parent), m_connection(connection), m_challenge(challenge)
{
    setObjectName(QStringLiteral("dlgLogin"));
    setWindowTitle(QStringLiteral("Login"));
    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QStringLiteral("txtUsername"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Username"), m_userName);
    fields->addRow(QStringLiteral("Password"), m_password);
    // Which unit asks: the login goes to the unit the user typed or chose.
    auto *unit = new QLabel(this);
    unit->setObjectName(QStringLiteral("lblUnit"));
    // Shows the host name and serial number literally; left on automatic detection, QLabel could
    // render markup found in them.
    unit->setTextFormat(Qt::PlainText);
    // A null connection is accepted: the label then names no unit, and OK sends nothing.
    QString target = connection ? connection->hostName() : QString();
    if (connection && !connection->serialNumber().isEmpty())
        target += QStringLiteral(" (serial number %1)")
                      .arg(UnitNames::shownInLabel(connection->serialNumber(), 40));
    unit->setText(QStringLiteral("Log in to the unit %1").arg(target));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(unit);
    layout->addLayout(fields);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Finds children by object name, so it has to follow the setObjectName calls; it is what links
    // buttonBox to on_buttonBox_clicked.
    QMetaObject::connectSlotsByName(this);
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
    // However it ends (OK, Cancel, the window's close button or a closed link), the dialog
    // goes: it answers one challenge only.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

// Swaps only the challenge. Text already typed stays in the fields, and the next OK answers the
// newer challenge.
void dlgLogin::takeChallenge(const QByteArray &challenge)
{
    m_challenge.fill('\0');
    m_challenge = challenge;
}

// The button box emits clicked before accepted or rejected, so the fields are read here before the
// dialog finishes. Cancel comes through here too: its role skips the sending, but the password and
// the challenge are still wiped.
void dlgLogin::on_buttonBox_clicked(QAbstractButton *button)
{
    // m_connection is a QPointer and turns null if the connection object is destroyed while the
    // dialog is open.
    if (m_buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && m_connection)
        m_connection->sendLoginResponse(m_userName->text(), m_password->text(), m_challenge);
    m_password->clear();
    m_challenge.fill('\0');
}

// The desktop's side of a unit's login.
#include "UnitLogin.h"

#include "SCADAConnection.h"
#include "dlgLogin.h"

UnitLogin::UnitLogin(SCADAConnection *connection, QWidget *dialogParent)
    : QObject(connection), m_connection(connection), m_dialogParent(dialogParent)
{
    connect(connection, &SCADAConnection::loginRequested, this, &UnitLogin::openDialog);
    connect(connection, &SCADAConnection::loginFailed, this, &UnitLogin::askNewChallenge);
}

void UnitLogin::openDialog(const QByteArray &challenge)
{
    // A challenge while the dialog is open (the unit asked again, or sends them unasked)
    // replaces the one the dialog answers: never a second dialog.
    if (m_open) {
        m_open->takeChallenge(challenge);
        return;
    }
    m_open = new dlgLogin(m_connection, challenge, m_dialogParent);
    m_open->show();
}

void UnitLogin::askNewChallenge()
{
    m_connection->requestLoginChallenge();
}

// The desktop's side of a unit's login: one dialog at a time for the unit's challenges, a new
// challenge asked after each refusal. One per connection, owned by it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWidget;
class SCADAConnection;
class dlgLogin;

class UnitLogin : public QObject
{
    Q_OBJECT
public:
    // Login dialogs open non-modally with dialogParent as their parent.
    UnitLogin(SCADAConnection *connection, QWidget *dialogParent);

private:
    void openDialog(const QByteArray &challenge);
    void askNewChallenge();

    SCADAConnection *m_connection;
    QPointer<QWidget> m_dialogParent;
    QPointer<dlgLogin> m_open;
};

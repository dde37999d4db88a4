// Deletes accounts on the unit by name; stays open for further deletions.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLineEdit;
class SCADAConnection;

class dlgDeleteUser : public QDialog
{
    Q_OBJECT
public:
    dlgDeleteUser(SCADAConnection *connection, QWidget *parent = nullptr);

signals:
    // A delete request for the name went to the unit.
    void requestSent(QString name);

public slots:
    void on_btnDelete_clicked();

private:
    QPointer<SCADAConnection> m_connection;
    QLineEdit *m_userName;
};

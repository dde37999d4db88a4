// The unit's jobs: make another one active, delete one, or go on to a new name. Acts only by
// sending the unit messages; making a job active restarts the unit's program.
#pragma once

#include <QtCore/QModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QLineEdit;
class QTableWidget;
class SCADAConnection;

class dlgSelectJob : public QDialog
{
    Q_OBJECT
public:
    dlgSelectJob(SCADAConnection *connection, QWidget *parent);
    QTableWidget *table() const { return m_table; }

public slots:
    void handleJobList(QStringList list);
    void on_buttonBox_accepted();
    void on_table_doubleClicked(QModelIndex index);
    void on_btnDelete_clicked();
    void on_btnCreate_clicked();

private:
    void changeJob(int row);
    QString rowText(int row) const;

    QPointer<SCADAConnection> m_connection;
    QTableWidget *m_table;
};

class dlgNewJob : public QDialog
{
    Q_OBJECT
public:
    dlgNewJob(SCADAConnection *connection, QWidget *parent);

public slots:
    void on_btnCreate_clicked();
    void on_btnCancel_clicked();

private:
    QPointer<SCADAConnection> m_connection;
    QLineEdit *m_name;
};

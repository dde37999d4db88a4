// Shows a connection attempt while it runs: the target, the attempt count and the last result.
#pragma once

#include <QtNetwork/QAbstractSocket>
#include <QtWidgets/QDialog>

class QLabel;

class dlgConnectionStatus : public QDialog
{
    Q_OBJECT
public:
    explicit dlgConnectionStatus(QWidget *parent = nullptr);

    void setTarget(const QString &hostText, int port);
    void nextAttempt();
    void showResult(int socketError);
    int attemptCount() const { return m_attempts; }
    // The text of a socket error code.
    static QString resultText(int socketError);

signals:
    void connectionCancelled();

private slots:
    void on_btnCancel_clicked();

private:
    QString m_hostText;
    int m_port = 0;
    int m_attempts = 0;
    QLabel *m_address;
    QLabel *m_attempt;
};

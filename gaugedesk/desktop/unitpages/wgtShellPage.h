// The Shell page of the connected-unit window: the command line, Connect/Close, Options and the
// console that shows the shell on the unit.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

class QLineEdit;
class QPushButton;
class SCADAConnection;
class ShellSession;
namespace Console
{
class Widget;
}

class wgtShellPage : public QWidget
{
    Q_OBJECT
public:
    wgtShellPage(SCADAConnection *connection, QWidget *parent);

    ShellSession *session() const { return m_session; }
    Console::Widget *console() const { return m_console; }
    qint32 shellSessionId() const;

public slots:
    void on_btnConnectShell_clicked();
    void on_txtShellCommand_returnPressed();
    void on_btnShellOptions_clicked();
    void shellPipeDataIn(QByteArray data);
    void shellConsoleResized(QSize size);

private:
    QPointer<SCADAConnection> m_connection;
    ShellSession *m_session;
    QLineEdit *m_command;
    QPushButton *m_connect;
    QPushButton *m_options;
    Console::Widget *m_console;
};

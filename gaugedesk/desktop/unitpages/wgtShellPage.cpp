/*
 * Joins a console widget to a shell session and adds the controls that start, close and configure
 * it. Typed bytes go from the console through this page to the session, and the session's output
 * goes straight back to the console. The session's signals also drive the button's text, the
 * keyboard and the focus, so the page keeps no state of its own about whether a shell is running.
 */
#include "wgtShellPage.h"

#include "ButtonStyles.h"
#include "ConsoleWidget.h"
#include "SCADAConnection.h"
#include "ShellSession.h"
#include "dlgShellOptions.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

wgtShellPage::wgtShellPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabShell"));
    // The session follows the connection's signals itself; the page only shows it.
    m_session = new ShellSession(connection, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *label = new QLabel(QStringLiteral("Command"), this);
    label->setObjectName(QStringLiteral("lblShellCommand"));
    m_command = new QLineEdit(QStringLiteral("/bin/bash"), this);
    m_command->setObjectName(QStringLiteral("txtShellCommand"));
    // The first text comes from the session too, so the button matches it before any
    // buttonTextChanged arrives.
    m_connect = new QPushButton(m_session->buttonText(), this);
    m_connect->setObjectName(QStringLiteral("btnConnectShell"));
    m_connect->setStyleSheet(ButtonStyles::common());
    m_connect->setMinimumWidth(100);
    m_options = new QPushButton(QStringLiteral("Options"), this);
    m_options->setObjectName(QStringLiteral("btnShellOptions"));
    m_options->setStyleSheet(ButtonStyles::common());
    m_options->setMinimumWidth(100);
    row->addWidget(label);
    row->addWidget(m_command, 1);
    row->addWidget(m_connect);
    row->addWidget(m_options);
    layout->addLayout(row);
    m_console = new Console::Widget(this);
    m_console->setObjectName(QStringLiteral("console"));
    m_console->setMinimumSize(200, 100);
    layout->addWidget(m_console, 1);

    connect(m_connect, &QPushButton::clicked, this, &wgtShellPage::on_btnConnectShell_clicked);
    connect(m_command, &QLineEdit::returnPressed, this, &wgtShellPage::on_txtShellCommand_returnPressed);
    connect(m_options, &QPushButton::clicked, this, &wgtShellPage::on_btnShellOptions_clicked);
    connect(m_console, &Console::Widget::pipeDataOut, this, &wgtShellPage::shellPipeDataIn);
    connect(m_console, &Console::Widget::consoleResized, this, &wgtShellPage::shellConsoleResized);

    // A new shell starts on an empty console. The end of a shell only turns the keyboard off, so
    // its last output stays readable.
    connect(m_session, &ShellSession::started, this, [this] {
        m_console->clearConsole();
        m_console->setKeyboardEnabled(true);
    });
    connect(m_session, &ShellSession::ended, this, [this] { m_console->setKeyboardEnabled(false); });
    connect(m_session, &ShellSession::consoleData, m_console, &Console::Widget::pipeDataIn);
    connect(m_session, &ShellSession::buttonTextChanged, m_connect, &QPushButton::setText);
    // Pressing the button or Enter leaves the focus on that control; moving it lets the user type
    // into the shell at once.
    connect(m_session, &ShellSession::launchRequested, this,
            [this] { m_console->setFocus(Qt::OtherFocusReason); });
}

qint32 wgtShellPage::shellSessionId() const
{
    return m_session->sessionId();
}

void wgtShellPage::on_btnConnectShell_clicked()
{
    m_session->connectOrClose(m_command->text());
}

// Enter takes the same path as the button, so it too can close a session as well as open one.
void wgtShellPage::on_txtShellCommand_returnPressed()
{
    on_btnConnectShell_clicked();
}

void wgtShellPage::on_btnShellOptions_clicked()
{
    // On the heap: the end of the link may take the page, and the dialog with it, while it runs.
    QPointer<dlgShellOptions> dialog =
        new dlgShellOptions(m_connection, m_console->consoleFontName(), m_console->consoleFontSize(), this);
    const int result = dialog->exec();
    // The dialog is a child of this page, so a null pointer here may mean that the page is gone as
    // well. It is tested first because m_console is a member and must not be touched then;
    // deleting a null pointer does nothing.
    if (dialog && result == QDialog::Accepted)
        m_console->setConsoleFont(dialog->fontName(), dialog->pointSize());
    delete dialog;
}

void wgtShellPage::shellPipeDataIn(QByteArray data)
{
    m_session->sendInput(data);
}

// Passes each new console size to the session, whether or not a shell is running.
void wgtShellPage::shellConsoleResized(QSize size)
{
    m_session->setGrid(size);
}

/*
 * Shows debug texts and debug message reports from a connection as lines in a read-only log.
 * Ticking the box asks the connection to watch the text in the prefix box, and unticking ends that
 * watch. Both kinds of message end in append, which also bounds the log. With no connection the
 * page still builds, but nothing is watched.
 */
#include "UnitDebugPage.h"

#include "DebugMessageText.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

UnitDebugPage::UnitDebugPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabDebug"));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_listen = new QCheckBox(QStringLiteral("Listen for debug messages"), this);
    m_listen->setObjectName(QStringLiteral("chkListenForDebugMessages"));
    auto *label = new QLabel(QStringLiteral("Prefix"), this);
    label->setObjectName(QStringLiteral("label_4"));
    m_prefix = new QLineEdit(this);
    m_prefix->setObjectName(QStringLiteral("txtDebugPrefix"));
    row->addWidget(m_listen);
    row->addWidget(label);
    row->addWidget(m_prefix, 1);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("pteDebugMessages"));
    m_log->setReadOnly(true);
    layout->addLayout(row);
    layout->addWidget(m_log, 1);
    // Ties the box's clicked signal to its slot by object name, so the names must be set before
    // this and keep matching.
    QMetaObject::connectSlotsByName(this);
    if (m_connection) {
        connect(m_connection, &SCADAConnection::debugText, this, &UnitDebugPage::handleDebugText);
        connect(m_connection, &SCADAConnection::debugMessage, this, &UnitDebugPage::handleDebugMessage);
    }
}

void UnitDebugPage::on_chkListenForDebugMessages_clicked(bool checked)
{
    if (!m_connection)
        return;
    if (checked)
        m_connection->watchDebugText(m_prefix->text());
    else
        m_connection->unwatchDebugText(m_prefix->text());
}

void UnitDebugPage::handleDebugText(QString target, QString text)
{
    // One arg call fills both places, so a %2 inside the target stays plain text.
    append(QStringLiteral("%1 : %2").arg(target, text));
}

void UnitDebugPage::handleDebugMessage(QString target, QByteArray msg)
{
    append(QStringLiteral("%1 : %2").arg(target, DebugMessageText::describe(msg)));
}

void UnitDebugPage::append(const QString &line)
{
    m_log->appendPlainText(line);
    // A plain-text document's height is its line count; measured in font lines it is bounded.
    const int spacing = qMax(1, QFontMetrics(m_log->font()).lineSpacing());
    // Whole-number division: with a spacing of 16 the log is cleared at 16400 lines (16400 / 16 =
    // 1025). The line just added goes too.
    if (m_log->document()->lineCount() / spacing > MaximumLines)
        m_log->clear();
}

// The serial traffic log window.
#include "wgtSerialLog.h"

#include "CardPanelLook.h"
#include "MODBUSMasterForms.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UnitNames.h"
#include "UserPrompt.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtGui/QCloseEvent>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace
{
constexpr quint8 DebugEntry = 255;
} // namespace

// With a null connection the window is built all the same, but nothing is subscribed and the log
// stays empty.
wgtSerialLog::wgtSerialLog(SCADAConnection *connection, int port, QWidget *parent)
    : QWidget(parent), m_connection(connection), m_port(port)
{
    setObjectName(QStringLiteral("wgtSerialLog"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    m_stopGo = new QPushButton(QStringLiteral("Stop monitoring"), this);
    m_stopGo->setObjectName(QStringLiteral("btnStopGo"));
    m_stopGo->setCheckable(true);
    auto *save = new QPushButton(QStringLiteral("Save log"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    buttons->addWidget(m_stopGo);
    buttons->addWidget(save);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // A plain-text view lays out only the lines it shows, so dropping the top line at the
    // cap costs no relayout of the rest; the entries keep their bold and italic runs.
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setMaximumBlockCount(MaxLines);
    QFont fixed(QStringLiteral("DejaVu Sans Mono"));
    fixed.setStyleHint(QFont::Monospace);
    m_text->document()->setDefaultFont(fixed);
    layout->addWidget(m_text, 1);
    setTabOrder(m_text, m_stopGo);
    setTabOrder(m_stopGo, save);
    // Single-shot: the first entry of a batch starts it and flushEntries() ends it, so an idle log
    // has no timer running.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &wgtSerialLog::flushEntries);
    // Binds on_btnStopGo_clicked and on_btnSave_clicked by the object names set above. It has to
    // run after both buttons exist, and renaming a button without its slot leaves the button dead.
    QMetaObject::connectSlotsByName(this);
    if (connection) {
        connect(connection, &SCADAConnection::connectionClosed, this, &wgtSerialLog::handleClose);
        connect(connection, &SCADAConnection::serialLogData, this, &wgtSerialLog::handleSerialLogData);
        connection->subscribeSerialLog(port, true);
    }
    m_entries = 0;
}

wgtSerialLog::~wgtSerialLog()
{
    handleDestroy();
}

void wgtSerialLog::closeEvent(QCloseEvent *event)
{
    // Unsubscribes before closed() goes out, so whoever handles the signal finds the subscription
    // already ended.
    handleDestroy();
    emit closed();
    QWidget::closeEvent(event);
}

void wgtSerialLog::handleDestroy()
{
    // Reached from both closeEvent() and the destructor. Clearing the pointer makes the second
    // call do nothing, so the port is unsubscribed once.
    if (m_connection)
        m_connection->subscribeSerialLog(m_port, false);
    m_connection = nullptr;
}

void wgtSerialLog::handleClose()
{
    // Cleared before close(), because closeEvent() runs handleDestroy(), which would otherwise
    // send an unsubscribe over a connection that has just closed.
    m_connection = nullptr;
    close();
}

void wgtSerialLog::on_btnStopGo_clicked(bool checked)
{
    // Checked means paused. The waiting batch is shown first so the view holds everything received
    // up to the pause; later entries are dropped on arrival, not queued.
    if (checked) {
        m_stopGo->setText(QStringLiteral("Restart monitoring"));
        flushEntries();
        return;
    }
    m_stopGo->setText(QStringLiteral("Stop monitoring"));
    m_flushTimer.stop();
    m_pending.clear();
    m_text->clear();
    m_entries = 0;
}

void wgtSerialLog::handleSerialLogData(int portNumber, quint32 timestamp, quint8 logType, quint8 logProtocol,
                                       QByteArray data)
{
    if (portNumber != m_port || m_stopGo->isChecked())
        return;
    // Entries of this type are shown only to users with the test permission. They are dropped
    // before decoding and do not count as entries.
    if (logType == DebugEntry && !CardPanelLook::hasPermission("testFunctionality"))
        return;
    // Decoded now, in arrival order: the decoder carries partial frames between entries.
    m_pending << m_decoder.entryLine(timestamp, logType, logProtocol, data);
    // Each waiting line becomes a block of the view, which keeps MaxLines of them, so the oldest
    // waiting line would be pushed out by the flush anyway.
    if (m_pending.size() > MaxLines)
        m_pending.removeFirst();
    // Stops at the cap as the view does: with 998 shown and 5 more arriving the count stays at
    // 1000, and the flush drops the top 3 lines.
    m_entries = qMin(m_entries + 1, MaxLines);
    // A running timer is left alone. Restarting it per entry would put off the flush for as long
    // as entries came faster than the interval; entries at 0, 20 and 40 ms all show at 50 ms.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void wgtSerialLog::flushEntries()
{
    // Pausing and saving call this directly, so a timer still running for this batch must not fire
    // into the next one.
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    QScrollBar *bar = m_text->verticalScrollBar();
    // Read before the insertion moves the maximum. Only a view already at the bottom follows new
    // entries; a reader who scrolled up stays there.
    const bool following = bar->value() == bar->maximum();
    QTextDocument *document = m_text->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString &line : std::as_const(m_pending)) {
        // An empty document already has one block, which the first entry uses; a new block there
        // would leave a blank line on top. The plain formats keep bold from the previous entry out
        // of this one.
        if (!document->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertEntryLine(cursor, line);
    }
    cursor.endEditBlock();
    m_pending.clear();
    if (following)
        bar->setValue(bar->maximum());
}

// Collects the whole line into runs before touching the cursor, so each fallback to insertHtml()
// starts with nothing inserted yet. "<b>Rx</b> 01  02" gives "Rx" in bold and " 01 02" plain.
void wgtSerialLog::insertEntryLine(QTextCursor &cursor, const QString &line)
{
    struct Run {
        QString text;
        int bold, italic;
    };
    QVector<Run> runs;
    QString text;
    // Nesting depths, not flags: in "<b>a<b>b</b>c</b>" the c is still bold. A stray closing tag
    // leaves the depth at 0.
    int bold = 0, italic = 0;
    bool space = true; // a line starts without a blank
    const auto endRun = [&] {
        if (!text.isEmpty())
            runs.append({text, bold, italic});
        text.clear();
    };
    const QChar *p = line.constData();
    const QChar *const end = p + line.size();
    while (p < end) {
        const QChar c = *p;
        if (c == QLatin1Char('<')) {
            const QChar *close = std::find(p, end, QLatin1Char('>'));
            const QStringView tag(p + 1, close - p - 1);
            if (close == end)
                return cursor.insertHtml(line);
            // Text gathered so far belongs to the format before this tag, so it is closed off
            // before the depths change.
            endRun();
            if (tag == QLatin1String("b"))
                ++bold;
            else if (tag == QLatin1String("/b"))
                bold = qMax(0, bold - 1);
            else if (tag == QLatin1String("i"))
                ++italic;
            else if (tag == QLatin1String("/i"))
                italic = qMax(0, italic - 1);
            else if (tag == QLatin1String("br")) {
                // A line separator breaks the line inside the block, so an entry with breaks still
                // counts as one block against MaxLines.
                runs.append({QString(QChar::LineSeparator), bold, italic});
                space = true;
            } else
                return cursor.insertHtml(line);
            p = close + 1;
        } else if (c == QLatin1Char('&')) {
            // The longest entity known here, "&nbsp;", has six characters, so a short look ahead
            // is enough and a lone ampersand does not scan the whole line.
            const QChar *semicolon = std::find(p, std::min(end, p + 8), QLatin1Char(';'));
            const QStringView name(p + 1, semicolon - p - 1);
            QChar out;
            if (name == QLatin1String("lt"))
                out = QLatin1Char('<');
            else if (name == QLatin1String("gt"))
                out = QLatin1Char('>');
            else if (name == QLatin1String("amp"))
                out = QLatin1Char('&');
            else if (name == QLatin1String("quot"))
                out = QLatin1Char('"');
            else if (name == QLatin1String("nbsp"))
                out = QChar::Nbsp;
            else
                return cursor.insertHtml(line);
            text += out;
            // A decoded character counts as visible, even the no-break space, so a blank after it
            // is kept.
            space = false;
            p = semicolon + 1;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                   c == QLatin1Char('\r')) {
            // The first blank of a row becomes one space and the rest vanish. The state carries
            // across tags, so "a <b> b" has a single space.
            if (!space)
                text += QLatin1Char(' ');
            space = true;
            ++p;
        } else {
            text += c;
            space = false;
            ++p;
        }
    }
    endRun();
    for (const Run &run : std::as_const(runs)) {
        QTextCharFormat format;
        if (run.bold > 0)
            format.setFontWeight(QFont::Bold);
        if (run.italic > 0)
            format.setFontItalic(true);
        cursor.insertText(run.text, format);
    }
}

// Serial ports are numbered from 0 in code and from 1 in the name: port 0 gives
// "serial-log-port1-...", and a negative port gives "portTCP".
QString wgtSerialLog::defaultFileName(int port, const QDateTime &now)
{
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    if (port < 0)
        return QStringLiteral("serial-log-portTCP-%1.log").arg(stamp);
    return QStringLiteral("serial-log-port%1-%2.log").arg(port + 1).arg(stamp);
}

void wgtSerialLog::on_btnSave_clicked()
{
    QString folder = MODBUSMasterForms::unitFolder(m_connection);
    // The job becomes a subfolder only when UnitNames accepts it as a name; otherwise the proposal
    // stays in the unit's folder.
    if (!folder.isEmpty() && UnitNames::isSafe(m_connection->job()))
        folder += QLatin1Char('/') + m_connection->job();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    const QString chosen = UserPrompt::saveFileName(
        this, QStringLiteral("Enter Save Filename"),
        QDir(folder).filePath(defaultFileName(m_port, QDateTime::currentDateTime())),
        QStringLiteral("Log files (*.log)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return;
    // Entries can arrive while the dialog is open, and the last batch may still be waiting. The
    // file gets what the view holds, so at most its last MaxLines blocks, without bold or italic.
    flushEntries();
    if (!StagedFile::writeAll(chosen, m_text->toPlainText().toUtf8()))
        UserPrompt::critical(this, QStringLiteral("Failed To Save"),
                             QStringLiteral("Failed To Save Log File"));
}

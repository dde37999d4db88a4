// The port settings pages and the traffic log window against an in-process unit: files
// written and read, uploads with their repeats and the restart, the controls each type
// shows, and the log's entries, limits, pause and saved file.
#include "CardPanelsTestSupport.h"

#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSPortConfig.h"
#include "wgtSerialLog.h"

#include <QtCore/QElapsedTimer>

#include <QtCore/QFile>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace UnitCommand;

// Adds to the card page fixture what the port page tests share: where a port's settings file lies
// on disk, what was written to it, and a lookup of the page's controls by object name. The tests
// drive a page through those controls as a user would, play the file transfer's outcome by hand,
// and read what reached the in-process unit.
class ModbusPortPage : public CardPageTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the version is set before a test body builds its
        // page, so the pages here meet a V3.32 unit from the start.
        CardPageTest::SetUp();
        version("V3.32");
    }
    // The file name comes from the page's own function, so these tests follow its naming and do
    // not pin the name itself.
    QString local(int port) const
    {
        return dir.path() + QStringLiteral("/SN_1234/") + wgtMODBUSPortConfig::configFileName(port);
    }
    // A file that cannot be opened gives an empty array, the same as an empty file. Checks for
    // missing text would pass on that, so each case also needs text that must be present.
    QByteArray written(int port) const
    {
        QFile file(local(port));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Asking for QWidget finds a control of whatever class, which lets mixed controls be checked
    // in one loop. The check is an EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    template <typename W> static W *child(QWidget *page, const char *name)
    {
        W *found = page->findChild<W *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(ModbusPortPage, SaveWritesTheFileUploadsItAndRestartsThatPort)
{
    const struct {
        int port;
        QStringList present;
        QStringList absent;
    } cases[] = {
        {1, {"<type>RTU</type>", "<port>1</port>", "<slave-address>7</slave-address>"}, {}},
        {-1, {"<type>TCP</type>", "<slave-address>7</slave-address>"}, {"<port>", "<baud>"}},
        {5,
         {"<enabled>1</enabled>", "<type>netpoller</type>", "<endian-mode>3</endian-mode>"},
         {"<slave-address>", "<baud>", "<port>"}},
    };
    for (const auto &c : cases) {
        wgtMODBUSPortConfig page(nullptr, connection.get(), c.port);
        child<QCheckBox>(&page, "chkEnabled")->setChecked(true);
        // The address is typed for port 5 too, where the field is hidden, and the file must still
        // leave it out.
        child<QLineEdit>(&page, "txtSlaveAddress")->setText(QStringLiteral("7"));
        child<QPushButton>(&page, "btnSaveSettings")->click();
        const QByteArray file = written(c.port);
        for (const QString &text : c.present)
            EXPECT_TRUE(file.contains(text.toLatin1())) << c.port << " " << text.toStdString() << "\n"
                                                        << file.constData();
        for (const QString &text : c.absent)
            EXPECT_FALSE(file.contains(text.toLatin1())) << c.port << " " << text.toStdString();
        // The click has already written the file and begun an upload; a negative id would mean
        // there is no transfer to complete below.
        ASSERT_GE(page.transferId(), 0);
        // Nothing is really transferred here: the test reports success under the id the page is
        // waiting for, and the restart is looked for only after that.
        page.fileSuccess(page.transferId());
        sync();
        const Message *restart = unit.last(MESSAGE_RESTART_MODBUS_PROCESS);
        ASSERT_NE(restart, nullptr);
        EXPECT_EQ(QString::fromLatin1(restart->formatString()), QStringLiteral("i"));
        // The restart carries the port as the page was given it, including -1, so the parameter
        // has to stay signed and is not shifted to the one-based number seen in titles.
        EXPECT_EQ(restart->parameterAsInt32(0), c.port);
        EXPECT_TRUE(child<QPushButton>(&page, "btnSerialMonitor")->isEnabled());
    }
}

TEST_F(ModbusPortPage, FailuresAreRepeatedTwiceThenReportedAndAFailedRestartIsShown)
{
    wgtMODBUSPortConfig page(nullptr, connection.get(), 0);
    // The script must exist before the first click, as it records the prompts that are raised from
    // then on.
    UserPrompt::Script script;
    child<QPushButton>(&page, "btnSaveSettings")->click();
    // Counts uploads: 1 for the click, then one more for each of the first two failures, which
    // makes 3. The third failure starts no further check of the id and must end in the message.
    int ids = 1;
    for (int failure = 1; failure <= 3; ++failure) {
        // Read again on each pass, because a repeat runs under a new id and a failure has to be
        // reported for the current one.
        const int id = page.transferId();
        page.fileFailed(id);
        if (failure < 3) {
            EXPECT_NE(page.transferId(), id) << failure; // uploaded again
            ++ids;
        }
    }
    EXPECT_EQ(ids, 3);
    // Exactly one message after three failures shows that the first two were repeated silently.
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Save Failed"));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].text,
              QStringLiteral("The port settings could not be transferred to the unit."));

    // A new save gets its own repeats; the unit then refuses the restart.
    child<QPushButton>(&page, "btnSaveSettings")->click();
    const int id = page.transferId();
    page.fileFailed(id);
    // With the earlier save's repeats used up, a new id here proves that the count starts afresh
    // with each save.
    EXPECT_NE(page.transferId(), id);
    page.fileSuccess(page.transferId());
    unit.sendBare(MESSAGE_RESTART_MODBUS_PROCESS);
    sync();
    // The first message is from the failed save and the second from the restart; the repeated
    // upload in between added none.
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[1].text,
              QStringLiteral("The unit could not restart the port process."));
}

TEST_F(ModbusPortPage, FilesReadBackIntoTheForm)
{
    const struct {
        QByteArray document;
        // Missing and unusable values differ. No endian-mode gives 3 but 9 gives 0; no parity
        // gives 0 but "x" gives 1. A baud of 4800 gives index 0, the same as no baud. The rs485
        // element feeds two controls: 1 sets rts 1 and port type 0, while 0 or nothing sets rts 0
        // and port type 1.
        int baud, parity, rts, endian, portType;
        bool enabled;
    } cases[] = {
        // Without "enabled" the unit runs the port, so the form shows it enabled.
        {"<process/>", 0, 0, 0, 3, 1, true},
        {"<process><baud>4800</baud><endian-mode>9</endian-mode><parity>x</parity><rs485>1</rs485></process>",
         0, 1, 1, 0, 0, true},
        {"<process><enabled>0</enabled><rs485>1</rs485></process>", 0, 0, 1, 3, 0, false},
        {"<process><enabled>1</enabled><baud>115200</baud><parity>odd</parity><rs485>0</rs485></process>", 4,
         2, 0, 3, 1, true},
    };
    for (const auto &c : cases) {
        // A fresh page for each document keeps values read from one case from standing in for
        // elements that the next one lacks.
        wgtMODBUSPortConfig page(nullptr, connection.get(), 2);
        ASSERT_TRUE(StagedFile::writeAll(local(2), c.document));
        ASSERT_TRUE(page.readPortConfig()) << c.document.constData();
        EXPECT_TRUE(page.isLoaded());
        const MODBUSPortSettings read = page.settings();
        EXPECT_EQ(read.baudIndex, c.baud) << c.document.constData();
        EXPECT_EQ(read.parity, c.parity) << c.document.constData();
        EXPECT_EQ(read.rtsMode, c.rts) << c.document.constData();
        EXPECT_EQ(read.endianMode, c.endian) << c.document.constData();
        EXPECT_EQ(read.portType, c.portType) << c.document.constData();
        EXPECT_EQ(read.enabled, c.enabled);
        // Reading a file also sets the monitor button, not just saving one.
        EXPECT_EQ(child<QPushButton>(&page, "btnSerialMonitor")->isEnabled(), c.enabled);
    }
}

TEST_F(ModbusPortPage, EachTypeShowsItsControls)
{
    wgtMODBUSPortConfig page(nullptr, connection.get(), 0);
    page.resize(505, 300);
    // The page has to be shown, since isVisible() is false for every child of a window that is
    // not.
    page.show();
    const struct {
        int type;
        // The order must match the list of names in the loop below, as the two vectors are
        // compared position by position. Types 2 and 6 differ only in the last entry.
        std::vector<bool> shown; // address, id, endian, baud, parity, rts, port type
    } cases[] = {
        {0, {true, true, true, true, true, true, true}},
        {2, {false, false, false, true, true, true, false}},
        {4, {false, false, false, false, false, false, false}},
        {6, {false, false, false, true, true, true, true}},
        {8, {true, false, false, true, true, false, true}},
    };
    for (const auto &c : cases) {
        child<QComboBox>(&page, "cmbType")->setCurrentIndex(c.type);
        std::vector<bool> shown;
        for (const char *name : {"txtSlaveAddress", "txtSlaveID", "cmbEndianMode", "cmbBaud", "cmbParity",
                                 "cmbRTS", "cmbPortType"})
            shown.push_back(child<QWidget>(&page, name)->isVisible());
        EXPECT_EQ(shown, c.shown) << c.type;
    }
    // Type 0 shows all seven controls, so the picture is taken with the whole form visible.
    child<QComboBox>(&page, "cmbType")->setCurrentIndex(0);
    DesktopTest::saveGrab(&page, QStringLiteral("modbus_port_serial1"));
    wgtMODBUSPortConfig server(nullptr, connection.get(), -1);
    EXPECT_EQ(child<QPushButton>(&server, "btnSerialMonitor")->text(), QStringLiteral("Port monitor"));
    // These two pages are never shown, so the checks use isHidden(), which tells whether the
    // control itself was hidden whatever its window's state.
    EXPECT_TRUE(child<QWidget>(&server, "cmbBaud")->isHidden());
    wgtMODBUSPortConfig master(nullptr, connection.get(), 5);
    EXPECT_TRUE(child<QWidget>(&master, "txtSlaveAddress")->isHidden());
    EXPECT_TRUE(child<QWidget>(&master, "cmbEndianMode")->isHidden());
}

TEST_F(ModbusPortPage, MonitorSubscribesWhileOpenAndADisabledPortClosesIt)
{
    wgtMODBUSPortConfig page(nullptr, connection.get(), 1);
    child<QCheckBox>(&page, "chkEnabled")->setChecked(true);
    child<QPushButton>(&page, "btnSaveSettings")->click();
    // click() does nothing on a disabled button, so the monitor must be available by now although
    // no upload result has been delivered.
    child<QPushButton>(&page, "btnSerialMonitor")->click();
    sync();
    ASSERT_NE(page.monitorDialog(), nullptr);
    // The title counts ports from one while the message counts from zero: port 1 is "port 2" here
    // and 1 in the subscription below.
    EXPECT_EQ(page.monitorDialog()->windowTitle(), QStringLiteral("Serial log for port 2"));
    const Message *subscribe = unit.last(MESSAGE_SERIAL_LOG_SUBSCRIBE);
    ASSERT_NE(subscribe, nullptr);
    EXPECT_EQ(subscribe->parameterAsInt8(0), 1);
    // The second parameter switches the subscription: 1 on opening, 0 once the disabled port has
    // closed the log.
    EXPECT_EQ(subscribe->parameterAsInt8(1), 1);
    child<QCheckBox>(&page, "chkEnabled")->setChecked(false);
    child<QPushButton>(&page, "btnSaveSettings")->click();
    sync();
    EXPECT_EQ(page.monitorDialog(), nullptr);
    EXPECT_FALSE(child<QPushButton>(&page, "btnSerialMonitor")->isEnabled());
    // The last message is fetched again, because the earlier pointer stands for the subscription
    // made on opening.
    EXPECT_EQ(unit.last(MESSAGE_SERIAL_LOG_SUBSCRIBE)->parameterAsInt8(1), 0);
    EXPECT_EQ(wgtMODBUSPortConfig::monitorTitle(5), QStringLiteral("Log for port NETPOLLER"));
    EXPECT_EQ(wgtMODBUSPortConfig::monitorTitle(-1), QStringLiteral("Log for port NETRESPONDER"));
}

TEST_F(ModbusPortPage, LogShowsItsPortsEntriesKeepsAThousandAndSaves)
{
    RightsScope rights(allRights()); // no "testFunctionality"
    wgtSerialLog log(connection.get(), -1);
    log.resize(760, 550);
    log.show();
    auto *text = child<QPlainTextEdit>(&log, "text");
    // A Modbus TCP read request of twelve bytes: function 03, address 0000, count 000a. The log
    // shows them as register 40001, raw 0, count 10.
    const QByteArray whole = QByteArray::fromHex("00010000000601030000000a");
    unit.send(MESSAGE_SERIAL_LOG_DATA, "ciccB", 2, 1700000000, 0, 16, whole); // another port
    unit.send(MESSAGE_SERIAL_LOG_DATA, "ciccB", -1, 1700000000, 255, 5,
              QByteArray("debug")); // needs testFunctionality
    sync();
    EXPECT_EQ(log.entryCount(), 0);
    // The frame is cut after five bytes, in the middle of its length field. Each part counts as an
    // entry, yet the decoded text expected below can only come from joining both.
    unit.send(MESSAGE_SERIAL_LOG_DATA, "ciccB", -1, 1700000000, 0, 16, whole.left(5));
    unit.send(MESSAGE_SERIAL_LOG_DATA, "ciccB", -1, 1700000001, 0, 16, whole.mid(5));
    unit.send(MESSAGE_SERIAL_LOG_DATA, "ciccB", -1, 1700000002, 1, 5, QByteArray("a<b>\r\n"));
    sync();
    EXPECT_EQ(log.entryCount(), 3);
    // Entries are counted on arrival but wait to be shown until a flush.
    EXPECT_EQ(log.pendingCount(), 3);
    log.flushEntries();
    EXPECT_EQ(log.pendingCount(), 0);
    // Three entries make three blocks, so neither the decoded frame nor the CR LF in the data may
    // start a new one.
    EXPECT_EQ(text->document()->blockCount(), 3);
    const QString shown = text->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("reg:40001(raw:0) count:10"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("a<b>\\r\\n"))) << shown.toStdString();
    sync();
    DesktopTest::saveGrab(&log, QStringLiteral("modbus_serial_log"));

    // Called directly, without the unit. With the three earlier entries this makes 1003, so those
    // three are dropped, and the decoded request must vanish from the view with them.
    for (int i = 0; i < 1000; ++i)
        log.handleSerialLogData(-1, 1700000100u + quint32(i), 0, 3, QByteArray("\x01\x02", 2));
    EXPECT_EQ(log.entryCount(), 1000);
    log.flushEntries();
    EXPECT_EQ(text->document()->blockCount(), 1000);
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("reg:40001")));

    // Pausing shows what arrived before it.
    log.handleSerialLogData(-1, 1700001999u, 0, 3, QByteArray("\x04", 1));
    auto *stopGo = child<QPushButton>(&log, "btnStopGo");
    stopGo->click();
    EXPECT_EQ(log.pendingCount(), 0);
    EXPECT_TRUE(text->document()->lastBlock().text().contains(QStringLiteral("[04]")));
    EXPECT_EQ(stopGo->text(), QStringLiteral("Restart monitoring"));
    log.handleSerialLogData(-1, 1700002000u, 0, 3, QByteArray("\x05", 1));
    EXPECT_EQ(log.entryCount(), 1000);
    // Restarting begins an empty log: neither the older entries nor the one that came during the
    // pause return.
    stopGo->click();
    EXPECT_EQ(log.entryCount(), 0);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    log.handleSerialLogData(-1, 1700002001u, 1, 3, QByteArray("\x06", 1));

    UserPrompt::Script script;
    const QString target =
        DesktopTest::freshFolder(QStringLiteral("serial-log")) + QStringLiteral("/port.log");
    // The answer has to be ready before the click, because the file dialog is answered while the
    // click is being handled.
    script.answer(UserPrompt::Kind::SaveFile, QStringLiteral("Enter Save Filename"), target);
    child<QPushButton>(&log, "btnSave")->click();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The entry still waiting to be shown is saved too.
    const QString savedText = QString::fromUtf8(saved.readAll());
    // Saving brings the view up to date as well, since the file equals the view's text and holds
    // the entry that was waiting.
    EXPECT_EQ(savedText, text->toPlainText());
    EXPECT_TRUE(savedText.contains(QStringLiteral("[06]"))) << savedText.toStdString();
    // value(0) gives an empty record if no dialog was asked for, so the check fails instead of
    // reading past the end.
    EXPECT_TRUE(script.asked(UserPrompt::Kind::SaveFile)
                    .value(0)
                    .text.contains(QStringLiteral("serial-log-portTCP-")));
    EXPECT_EQ(wgtSerialLog::defaultFileName(0, QDateTime(QDate(2026, 12, 18), QTime(3, 4, 5))),
              QStringLiteral("serial-log-port1-20261218030405.log"));
}

// However the entries are gathered between two showings, the view keeps the newest thousand in
// arrival order, one line each, with the decoded frame under its entry.
TEST_F(ModbusPortPage, LogKeepsTheNewestThousandInOrderAcrossFlushes)
{
    // The batches pass the limit within one flush, pass it on a second flush, reach it exactly and
    // then exceed it by five, stay below it, and exceed it more than twice over in one go.
    const QList<QList<int>> cases = {{1003}, {600, 600}, {999, 1, 5}, {1, 1, 1}, {2500}};
    for (const QList<int> &batches : cases) {
        wgtSerialLog log(connection.get(), 3);
        auto *text = child<QPlainTextEdit>(&log, "text");
        int sent = 0;
        for (int batch : batches) {
            for (int i = 0; i < batch; ++i, ++sent) {
                // Each payload is its own arrival number in four digits, so the end of a line
                // tells which entry it shows.
                const QByteArray number = QByteArray::number(sent).rightJustified(4, '0');
                log.handleSerialLogData(3, 1700000000u, 1, 5, number);
            }
            log.flushEntries();
        }
        const int kept = qMin(sent, int(wgtSerialLog::MaxLines));
        EXPECT_EQ(log.entryCount(), kept);
        ASSERT_EQ(text->document()->blockCount(), kept);
        // Samples every 97th line, up to 970 for a full view; the last line is checked separately.
        // For 1003 sent and 1000 kept, block 0 must end in [0003] and block 97 in [0100].
        for (int b = 0; b < kept; b += 97) {
            const QString expected = QStringLiteral("[%1]").arg(sent - kept + b, 4, 10, QLatin1Char('0'));
            EXPECT_TRUE(text->document()->findBlockByNumber(b).text().endsWith(expected))
                << b << " " << text->document()->findBlockByNumber(b).text().toStdString();
        }
        EXPECT_TRUE(text->document()->lastBlock().text().endsWith(
            QStringLiteral("[%1]").arg(sent - 1, 4, 10, QLatin1Char('0'))));
    }
    // A decoded frame stays inside its entry's line.
    wgtSerialLog log(connection.get(), -1);
    log.handleSerialLogData(-1, 1700000000u, 0, 16, QByteArray::fromHex("00010000000601030000000a"));
    // Data that looks like markup must appear literally and must not turn bold.
    log.handleSerialLogData(-1, 1700000001u, 1, 5, QByteArray("<b>bold?</b>"));
    log.flushEntries();
    const QTextDocument *document = child<QPlainTextEdit>(&log, "text")->document();
    ASSERT_EQ(document->blockCount(), 2);
    EXPECT_TRUE(document->firstBlock().text().contains(QStringLiteral("reg:40001")));
    EXPECT_TRUE(document->lastBlock().text().endsWith(QStringLiteral("[<b>bold?</b>]")));
}

// Entries arriving one per event-loop turn reach the view on the window's own interval, with
// nobody calling for it, and a flood leaves the newest thousand in order.
TEST_F(ModbusPortPage, LogShowsAFloodOfSingleEntriesOnItsOwnIntervalKeepingTheNewestThousand)
{
    wgtSerialLog log(connection.get(), 3);
    log.resize(760, 550);
    log.show();
    auto *text = child<QPlainTextEdit>(&log, "text");
    const int sent = 2600;
    for (int i = 0; i < sent; ++i) {
        log.handleSerialLogData(3, 1700000000u, 1, 5, QByteArray::number(i).rightJustified(4, '0'));
        // Lets the window's timer run between entries, so showing and arriving interleave as they
        // would in use.
        QCoreApplication::processEvents();
    }
    QElapsedTimer deadline;
    deadline.start();
    // Waits for the window to show the rest by itself, sleeping between events; the ten-second
    // bound turns a timer that never fires into a failed check, not a hang.
    while (log.pendingCount() > 0 && deadline.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(log.pendingCount(), 0);
    EXPECT_EQ(log.entryCount(), int(wgtSerialLog::MaxLines));
    ASSERT_EQ(text->document()->blockCount(), int(wgtSerialLog::MaxLines));
    // The kept entries are 1600 to 2599, which all have four digits, so no padding is needed in
    // the expected text.
    EXPECT_TRUE(text->document()->firstBlock().text().endsWith(QStringLiteral("[%1]").arg(sent - 1000)));
    EXPECT_TRUE(text->document()->lastBlock().text().endsWith(QStringLiteral("[%1]").arg(sent - 1)));
}

// An entry line goes into the view as the same text with the same bold and italic runs as the
// line parsed as HTML would give.
TEST(SerialLogLines, AppearAsTheirHtmlWould)
{
    SerialLogDecoder decoder;
    QStringList lines;
    const QByteArray request = QByteArray::fromHex("000100000006010300000010");
    const QByteArray answer = QByteArray::fromHex("00010000000701030400010002");
    // The lines cover a request with its answer, a short frame, markup characters with line ends,
    // a control byte and double spaces, and a tag beyond bold and italic. Both documents get the
    // same line, so the comparison does not depend on what the decoder makes of a frame.
    lines << decoder.entryLine(1700000000u, 0, 16, request) << decoder.entryLine(1700000001u, 1, 15, answer)
          << decoder.entryLine(1700000002u, 1, 15, QByteArray::fromHex("0001000000030191")) // short: padded
          << decoder.entryLine(1700000003u, 1, 5, QByteArray("a<b>&\"x\"\r\n\x01  two  spaces", 22))
          << decoder.entryLine(1700000004u, 0, 16, QByteArray::fromHex("0001000000020107"))
          << decoder.entryLine(1700000005u, 254, 254, QByteArray("port changed"))
          << QStringLiteral("<u>other markup</u> &copy;");
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        QTextDocument fast, html;
        QTextCursor fastCursor(&fast), htmlCursor(&html);
        wgtSerialLog::insertEntryLine(fastCursor, line);
        htmlCursor.insertHtml(line);
        // The block count is compared apart from the text so that a stray paragraph is reported as
        // such.
        ASSERT_EQ(fast.blockCount(), html.blockCount());
        EXPECT_EQ(fast.toPlainText(), html.toPlainText());
        // Lists a document's fragments in order with their bold and italic flags: bold "ab"
        // followed by plain "c" gives "ab|1|0" and "c|0|0". Equal plain text alone would not
        // reveal lost or shifted formatting.
        const auto runs = [](const QTextDocument &document) {
            QStringList out;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextFragment fragment = it.fragment();
                    const QTextCharFormat format = fragment.charFormat();
                    out << QStringLiteral("%1|%2|%3")
                               .arg(fragment.text())
                               .arg(format.fontWeight() >= QFont::Bold)
                               .arg(format.fontItalic());
                }
            return out;
        };
        EXPECT_EQ(runs(fast), runs(html));
    }
}

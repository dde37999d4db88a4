// The directory-walking Data page against an in-process unit that answers folder listings,
// and the e-mail dialog writing to the outbox.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"

#include "DownloadManager.h"
#include "SCADAConnection.h"
#include "TLSendEmail.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "dlgEmailFile.h"
#include "wgtCalendar.h"
#include "wgtDownloadDataOld.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using UserPrompt::Kind;

namespace
{
// Answers the desktop's folder listings from a table of folders and their entries.
class ListingUnit
{
public:
    // Holds only a reference, so the FakeUnit must outlive this object. Messages that arrived
    // before construction are still read on the first serve(), because m_seen starts at zero.
    explicit ListingUnit(FakeUnit &unit) : m_unit(unit) {}
    // Keys are full folder paths without a trailing slash. A folder that is not in the table is
    // still answered, as an open folder with no entries, so the page can go on past places where
    // the unit has nothing.
    QMap<QString, QStringList> folders;

    // Answers every listing request that arrived since the last call.
    void serve()
    {
        // m_seen is kept between calls, so each message is answered once however often serve()
        // runs. This relies on the received list only growing at its end.
        for (; m_seen < m_unit.received.size(); ++m_seen) {
            const Message &m = *m_unit.received[m_seen];
            if (m.command() == MESSAGE_OPEN_DIRECTORY) {
                const QString folder = QString::fromLatin1(m.parameterAsString(0));
                // A handle is the place of the folder in m_handles, counted from one: the first
                // folder opened gets 1, the second 2. Closing removes nothing, so a handle is
                // never given out twice and stays valid while other folders are opened.
                m_handles << folder;
                m_unit.send(MESSAGE_OPEN_DIRECTORY, "Sii", folder.toLatin1(), qint32(m_handles.size()),
                            qint32(folders.value(folder).size()));
            } else if (m.command() == MESSAGE_GET_FILE_IN_DIR) {
                // The handle is turned back into a list index by taking one off. QList::value
                // gives a default for an index out of range, so an unknown handle or entry is
                // answered with an empty name and does not stop the test.
                const int handle = m.parameterAsInt32(0), index = m.parameterAsInt32(1);
                const QString name = folders.value(m_handles.value(handle - 1)).value(index);
                // Handle and index go back with the name, which ties the answer to its question.
                m_unit.send(MESSAGE_GET_FILE_IN_DIR, "iiSiii", qint32(handle), qint32(index), name.toLatin1(),
                            qint32(10), qint32(0), qint32(0));
            } else if (m.command() == MESSAGE_CLOSE_DIRECTORY) {
                m_unit.send(MESSAGE_CLOSE_DIRECTORY, "i", qint32(m.parameterAsInt32(0)));
            }
        }
    }
    // Waits for the condition while playing the unit. The page sends further requests on the
    // strength of earlier answers, so serve() has to run on each turn of the wait; one call up
    // front would leave the walk stuck after its first folder.
    bool until(const std::function<bool()> &condition)
    {
        return waitUntil(
            [&] {
                serve();
                return condition();
            },
            20000);
    }

private:
    FakeUnit &m_unit;
    // Index of the first message in the unit's received list that serve() has not looked at yet.
    size_t m_seen = 0;
    QStringList m_handles;
};

// Follows one run of the page from start to stop: the link opens, the job arrives, the storage
// folders are walked, two days are chosen, the files are queued, and the second press drops them.
TEST(DownloadPageOld, WalksBothStoragesSkipsUnsafeNamesAndQueuesTheChosenDaysOnce)
{
    FakeUnit unit;
    SCADAConnection connection(DesktopTest::freshFolder(QStringLiteral("old-page")));
    connection.connectToHost(QHostAddress::LocalHost, unit.port());
    ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection.isOpen; }));
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", qint32(7), QByteArray("300"), QByteArray("v1.50"),
              QByteArray("rig"));
    // The folder paths below contain the job name, so the page is created only after the
    // connection has taken the job over.
    unit.send(MESSAGE_GET_JOB, "S", QByteArray("wellA"));
    ASSERT_TRUE(waitUntil(
        [&] { return connection.job() == QLatin1String("wellA") && connection.serialNumber() == "300"; }));

    ListingUnit listing(unit);
    // The table mixes good entries with ones the page must pass over: a parent-folder name, a name
    // that is no date, and a gauge name holding a path. The day 2024-03-01 exists on /mmc only,
    // which shows whether the second storage is walked too.
    listing.folders = {
        {"/root/data/wellA/gauges", {"2024-03-04", "2024-03-05", "..", "notes"}},
        {"/mmc/wellA/gauges", {"2024-03-01"}},
        {"/root/data/wellA/gauges/2024-03-04", {"slt1_adr1", "slt1_adr2"}},
        {"/root/data/wellA/gauges/2024-03-05", {"slt1_adr1", "bad/../x"}},
        {"/mmc/wellA/gauges/2024-03-01", {"slt1_adr1"}},
        {"/root/data/wellA/inputs/2024-03-05", {"slt3"}},
    };
    auto *page = new wgtDownloadDataOld;
    QPointer<wgtDownloadDataOld> alive = page;
    page->setConnection(&connection);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_STORAGE_LOCATION));
    // This answer gives the first storage root, from which the page builds the paths under
    // /root/data.
    unit.send(MESSAGE_GET_STORAGE_LOCATION, "S", QByteArray("/root/data"));
    // The test takes phase 4 as the end of the walk; status, date range and button are read only
    // after it.
    ASSERT_TRUE(listing.until([&] { return page->phase() == 4; }));
    // Names are counted once over all days and storages: slt1_adr1 occurs on three days, slt1_adr2
    // on one, which makes 2 gauges, and slt3 is the input card. The entry bad/../x is not counted.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblStatus"))->text(),
              QStringLiteral("2 gauges and 1 input card found from dates 2024-03-01 to 2024-03-05"));
    // The range spans both storages: its first day comes from /mmc, its last from /root/data.
    EXPECT_EQ(page->calendar()->validFirst(), QDate(2024, 3, 1));
    EXPECT_EQ(page->calendar()->validLast(), QDate(2024, 3, 5));
    auto *download = page->findChild<QPushButton *>(QStringLiteral("btnDownload"));
    EXPECT_TRUE(download->isEnabled());

    // The first click pairs with the first day found; the next one with it.
    page->dayClicked(QDate(2024, 3, 5));
    // The earlier day is clicked second, yet it becomes the start: the pair is put in date order,
    // not click order.
    page->dayClicked(QDate(2024, 3, 4));
    EXPECT_EQ(page->selectionStart(), QDate(2024, 3, 4));
    EXPECT_EQ(page->selectionEnd(), QDate(2024, 3, 5));
    download->click();
    QStringList remote;
    for (const auto &d : page->downloads())
        remote << d.remotePath;
    // The order matters as well as the content: the common message file first, then day by day the
    // system file, three files for each gauge and one for each input card. That makes 1 + (1 + 6)
    // + (1 + 3 + 1) = 13 paths. Nothing comes from /mmc, whose only day lies before the chosen
    // ones.
    const QStringList expected = {
        "/root/data/messages.txt",
        "/root/data/wellA/system/2024-03-04/systemData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr1/rawData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr1/calcData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr1/errData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr2/rawData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr2/calcData.gdf",
        "/root/data/wellA/gauges/2024-03-04/slt1_adr2/errData.gdf",
        "/root/data/wellA/system/2024-03-05/systemData.gdf",
        "/root/data/wellA/gauges/2024-03-05/slt1_adr1/rawData.gdf",
        "/root/data/wellA/gauges/2024-03-05/slt1_adr1/calcData.gdf",
        "/root/data/wellA/gauges/2024-03-05/slt1_adr1/errData.gdf",
        "/root/data/wellA/inputs/2024-03-05/slt3/rawData.gdf",
    };
    EXPECT_EQ(remote, expected) << "each local path once, unsafe names never";
    EXPECT_EQ(download->text(), QStringLiteral("Stop download"));

    // A second press stops: nothing waits, the transfers started are dropped with their files.
    ASSERT_TRUE(waitUntil([&] { return page->activeCount() > 0; }));
    download->click();
    EXPECT_EQ(page->waitingCount(), 0);
    EXPECT_TRUE(connection.downloadManager()->transfers().isEmpty());
    // The timer step is run by hand, so the closing texts can be checked without waiting for the
    // timer.
    page->timerTimeout();
    EXPECT_EQ(download->text(), QStringLiteral("Download data"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblStatus"))->text(),
              QStringLiteral("Download stopped."))
        << "a stopped run is not reported completed";
    // Working files carry the ending .xfer and may lie in any subfolder of the data location,
    // hence the recursive search.
    QDirIterator it(connection.dataLocation(), {QStringLiteral("*.xfer")}, QDir::Files,
                    QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << "no working file left";
    // The page has no parent and uses the connection, so it is deleted here, while the connection
    // still exists.
    delete page;
}

// Checks the size text, then drives one dialog through three refused addresses and one good one,
// and reads the message written to the outbox with an independent parser.
TEST(EmailFileDialog, ShowsTheSizeRefusesBadAddressesAndWritesTheMessage)
{
    struct Size {
        qint64 bytes;
        const char *text;
    };
    // The unit changes at 0.9 MB, which is 943718.4 bytes. So 943718 bytes still read 921.60KB,
    // and one byte more reads 0.90MB.
    for (const Size &s : {Size{943718, "921.60KB"}, Size{943719, "0.90MB"}, Size{0, "0.00KB"}})
        EXPECT_EQ(dlgEmailFile::sizeText(s.bytes), QLatin1String(s.text));

    const QString outbox = DesktopTest::freshFolder(QStringLiteral("outbox"));
    // The outbox is set through a static call, before the dialog sends anything, so the messages
    // end up as files in a fresh folder.
    TLSendEmail::setOutboxFolder(outbox);
    const QByteArray csv = "Date,Pressure\n11/01/2025 00:00:00,1.5\n";
    // The subject holds a line break on purpose; the header check further down expects a space in
    // its place. The CSV is 38 bytes, and 38 / 1024 rounds to the 0.04KB in the file label.
    dlgEmailFile dialog(nullptr, QStringLiteral("export_SN_300.csv"),
                        QStringLiteral("field@kestrova.example"), QStringLiteral("@nobody"),
                        QStringLiteral("Export file from wellA\nSN_300"),
                        QStringLiteral("This is the exported CSV data."), csv);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblFilename"))->text(),
              QStringLiteral("Filename: export_SN_300.csv (0.04KB)"));
    auto *email = dialog.findChild<QLineEdit *>(QStringLiteral("txtEmail"));
    UserPrompt::Script script;
    // Nothing before the at sign, no at sign at all, and a control character in the name.
    for (const char *bad : {"@nobody", "nobody", "a\x01@b"}) {
        email->setText(QLatin1String(bad));
        dialog.on_btnSend_clicked();
    }
    // One message for each bad address, and the outbox still empty afterwards: a refused address
    // must not leave a file behind.
    ASSERT_EQ(script.asked(Kind::Critical).size(), 3);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Bad Email Address"));
    EXPECT_TRUE(QDir(outbox).entryList(QDir::Files).isEmpty());

    email->setText(QStringLiteral("chief@kestrova.example"));
    dialog.on_btnSend_clicked();
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("lblStatus"));
    // The result is reported through the label, so the test waits for its text before it looks
    // into the outbox.
    ASSERT_TRUE(waitUntil([&] {
        return status->text().startsWith(QLatin1String("Send status: File sent!"));
    })) << status->text().toStdString();
    const QStringList files = QDir(outbox).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // Python's own mail parser reads the file, so the test does not depend on the program's idea
    // of the format. The script prints recipient and subject, then the name and decoded content of
    // each attachment, parted by a bar.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import email,sys\nm=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                        "print(m['To']);print(m['Subject'])\n"
                        "for p in m.walk():\n"
                        "  if p.get_filename(): "
                        "sys.stdout.write(p.get_filename()+'|'+p.get_payload(decode=True).decode())"),
         outbox + QLatin1Char('/') + files[0]});
    ASSERT_TRUE(python.waitForFinished(20000));
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    // The angle bracket closes the address in the To header. The subject must come out as a single
    // line, with the line break turned into a space.
    EXPECT_TRUE(out.contains(QStringLiteral("chief@kestrova.example>\nExport file from wellA SN_300\n")))
        << out.toStdString();
    // The attachment is printed last, so the output must end with its name and the CSV, unchanged
    // after the transfer encoding is undone.
    EXPECT_TRUE(out.endsWith(QStringLiteral("export_SN_300.csv|") + QString::fromLatin1(csv)))
        << out.toStdString();
}
} // namespace

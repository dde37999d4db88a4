// The unit window's dialogs and the device search dialog offscreen, against the in-process
// stand-in unit: what each sends, the rules of its fields and buttons, and a grab() of each
// form under test-artifacts/gaugedesk_desktop_tests/ for a person to look at.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"

#include "ButtonStyles.h"
#include "DownloadManager.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "dlgDeviceSearch.h"
#include "dlgSNMPPassword.h"
#include "dlgSaveLoadConfig.h"
#include "dlgSetDescription.h"
#include "dlgUpdateSoftware.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

using UserPrompt::Kind;

namespace
{
using DesktopTest::saveGrab;

// A connection to the in-process unit, open and through the version exchange.
class UnitDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        connection =
            std::make_unique<SCADAConnection>(DesktopTest::freshFolder(QStringLiteral("unit-dialogs")));
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        // Both ends are awaited, because connectToHost() returns before the link is up and either
        // side may notice it first. A failed ASSERT in SetUp also keeps the test body from
        // running.
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        // With the version message already in, later message counts and baselines are not
        // disturbed by the opening exchange.
        ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
    }
    // Flattens the parameters of all received messages with this command, in order of arrival
    // since the fixture was built. Nothing is cleared between steps, so the tests use last() to
    // look at the newest message.
    QStringList textsOf(int command) const
    {
        QStringList texts;
        for (const auto &message : unit.received)
            if (message->command() == command)
                for (int i = 0; i < message->parameterCount(); ++i)
                    texts << QString::fromLatin1(message->parameterAsString(i));
        return texts;
    }

    // Members are destroyed in reverse order, so the connection goes away while the unit it talks
    // to still exists.
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
};

TEST_F(UnitDialogs, TheDescriptionFieldRefusesMarkupCharactersAndOkSendsItThenAsksForTheInformation)
{
    struct Case {
        const char *typed;
        const char *kept;
    };
    // Refused characters are dropped one by one and the rest stays: in the second row the brackets
    // and "&" vanish, but the spaces on both sides of "&" remain, which leaves two spaces before
    // "co".
    const Case cases[] = {
        {"Rig 7 north", "Rig 7 north"},
        {"Rig (7) <north> & co", "Rig 7 north  co"},
        {"well-12 pad 3", "well-12 pad 3"},
    };
    for (const Case &c : cases) {
        dlgSetDescription dialog(connection.get(), nullptr);
        // Typed as keystrokes because setText() bypasses an input validator. Each case gets a new
        // dialog, since typing adds to the text already in the field.
        QTest::keyClicks(dialog.descriptionField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog.descriptionField()->text(), QString::fromLatin1(c.kept)) << c.typed;
    }
    dlgSetDescription longText(connection.get(), nullptr);
    // One keystroke more than the field takes: the 129th is refused and 128 remain.
    QTest::keyClicks(longText.descriptionField(), QString(129, QLatin1Char('x')));
    EXPECT_EQ(longText.descriptionField()->text().size(), 128);

    dlgSetDescription dialog(connection.get(), nullptr);
    QTest::keyClicks(dialog.descriptionField(), QStringLiteral("Rig 7 north"));
    dialog.show();
    saveGrab(&dialog, QStringLiteral("set-description"));
    // Marks the end of the traffic so far, so that commands(before) lists only what the OK click
    // causes.
    const size_t before = unit.received.size();
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    // The request for the information is sent second, so once it has arrived the description
    // message is in as well and the order can be compared.
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_SYSTEM_INFO, unit.count(MESSAGE_GET_SYSTEM_INFO) + 1));
    EXPECT_EQ(unit.commands(before), (std::vector<int>{0x1104, 0x1100}));
    EXPECT_EQ(textsOf(0x1104), QStringList{QStringLiteral("Rig 7 north")});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Cancel sends nothing.
    dlgSetDescription cancelled(connection.get(), nullptr);
    QTest::keyClicks(cancelled.descriptionField(), QStringLiteral("other"));
    cancelled.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Cancel)
        ->click();
    // Gives a wrongly sent message time to arrive; the count of 1 is the one from the earlier OK.
    settle();
    EXPECT_EQ(unit.count(0x1104), 1);
}

TEST_F(UnitDialogs, ASaveNamesTheArchiveForTheUnitAndARefusedArchiveDownloadsNothing)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("backups"));
    UserPrompt::Script script;
    dlgSaveLoadConfig dialog(connection.get(), folder, nullptr);
    // Without the "control" right only saving is offered.
    EXPECT_FALSE(dialog.findChild<QPushButton *>(QStringLiteral("btnLoad"))->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save Configuration"));
    dialog.show();
    saveGrab(&dialog, QStringLiteral("save-config"));

    // The script answers in place of a real file dialog, so the answer has to be queued before the
    // click that asks for it.
    script.answer(Kind::SaveFile, QString(), folder + QStringLiteral("/site"));
    dialog.findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    ASSERT_TRUE(unit.waitFor(0x14C0));
    // The chosen "site" gains the extension, and only the bare file name goes to the unit; the
    // full local path is kept in localFile for the download.
    EXPECT_EQ(textsOf(0x14C0).last(), QStringLiteral("site.configBackup"));
    EXPECT_EQ(dialog.localFile, folder + QStringLiteral("/site.configBackup"));
    ASSERT_EQ(script.asked(Kind::SaveFile).size(), 1);
    EXPECT_EQ(script.asked(Kind::SaveFile).first().title,
              QStringLiteral("Select Target Filename For ConfigBackup File"));

    // The unit could not pack its configuration: an error, and no download of a missing file.
    unit.send(0x14C0, "c", 0);
    ASSERT_TRUE(waitUntil([&] { return script.asked(Kind::Critical).size() == 1; }));
    EXPECT_EQ(script.asked(Kind::Critical).first().title,
              QStringLiteral("Failed To Download ConfigBackup File"));
    // A download request would arrive with some delay, so a count of zero means something only
    // after waiting.
    settle();
    EXPECT_EQ(unit.count(0x14B0), 0);

    // A name with another extension keeps it and gains ".configBackup"; the archive is fetched.
    script.answer(Kind::SaveFile, QString(), folder + QStringLiteral("/site.xml"));
    dialog.findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    // The count is cumulative: the first 0x14C0 is still among the received messages, so the
    // second save has to wait for two.
    ASSERT_TRUE(unit.waitFor(0x14C0, 2));
    EXPECT_EQ(textsOf(0x14C0).last(), QStringLiteral("site.xml.configBackup"));
    unit.send(0x14C0, "c", 1);
    ASSERT_TRUE(unit.waitFor(0x14B0));
    // The download names the same file that 0x14C0 asked for, now with its folder on the unit in
    // front.
    EXPECT_TRUE(textsOf(0x14B0).last().contains(QStringLiteral("/root/config/site.xml.configBackup")));
    // An answer nobody asked for starts nothing.
    unit.send(0x14C0, "c", 1);
    settle();
    EXPECT_EQ(unit.count(0x14B0), 1);
}

TEST_F(UnitDialogs, ALoadSendsOnlyAnExistingConfigBackupFileAndOnlyAfterYes)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("loads"));
    for (const char *name : {"job.xml", "site.configBackup"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each QFile closes at the end of its pass, so both files are complete on disk before the
        // dialog looks for them.
        file.write("archive");
    }
    UserPrompt::Script script;
    dlgSaveLoadConfig dialog(connection.get(), folder, nullptr);

    // Answering No ends the load before a file is asked for, which the empty OpenFile list shows.
    script.answer(Kind::Question, QStringLiteral("Really Load ConfigBackup File?"), int(QMessageBox::No));
    dialog.on_btnLoad_clicked();
    EXPECT_TRUE(script.asked(Kind::OpenFile).isEmpty());

    // Each choice fails for a different reason: job.xml exists but has the wrong extension,
    // missing.configBackup has the right extension but does not exist, and the empty one acts like
    // a cancelled file dialog.
    for (const char *chosen : {"job.xml", "missing.configBackup", ""}) {
        script.answer(Kind::Question, QStringLiteral("Really Load ConfigBackup File?"),
                      int(QMessageBox::Yes));
        // *chosen is the first character, which is zero for "". That case then answers with a null
        // QString instead of the folder path with a slash at its end.
        script.answer(Kind::OpenFile, QString(),
                      *chosen ? folder + QLatin1Char('/') + QLatin1String(chosen) : QString());
        dialog.on_btnLoad_clicked();
    }
    settle();
    EXPECT_EQ(unit.count(0x1400), 0);
    // An uploadId of -1 means that no upload has been started; the accepted file below gives it
    // another value.
    EXPECT_EQ(dialog.uploadId, -1);

    script.answer(Kind::Question, QStringLiteral("Really Load ConfigBackup File?"), int(QMessageBox::Yes));
    script.answer(Kind::OpenFile, QString(), folder + QStringLiteral("/site.configBackup"));
    dialog.on_btnLoad_clicked();
    ASSERT_TRUE(unit.waitFor(0x1400));
    EXPECT_EQ(dialog.backupName, QStringLiteral("site.configBackup"));
    EXPECT_NE(dialog.uploadId, -1);
    EXPECT_EQ(unit.count(0x14C1), 0); // the restore waits for the whole upload
}

TEST_F(UnitDialogs, TheUpdateDialogChecksTheFileAndSendsItToTheUnitsPackagePath)
{
    UserPrompt::Script script;
    dlgUpdateSoftware dialog(nullptr, connection.get());
    auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("btnApply"));
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("txtFilename"));
    // No newer local package: nothing proposed.
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_FALSE(apply->isEnabled());
    dialog.show();
    saveGrab(&dialog, QStringLiteral("update-software"));

    name->setText(DesktopTest::home() + QStringLiteral("/no-such-package"));
    // setText() does not emit editingFinished, so the slot is called directly. It enables Apply
    // even for a path that does not exist; the file is looked for only when Apply is clicked.
    dialog.on_txtFilename_editingFinished();
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("File Not Found"));

    const QString package =
        DesktopTest::freshFolder(QStringLiteral("packages")) + QStringLiteral("/SystemUpdate_v3.40");
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(10000, 'p'));
    // This QFile lives until the end of the test, so it is closed by hand to flush the 10000 bytes
    // before the dialog reads them.
    file.close();
    name->setText(package);
    // click() does nothing on a disabled button, so this second try also relies on Apply staying
    // enabled after the "File Not Found" error.
    apply->click();
    ASSERT_TRUE(unit.waitFor(0x1400));
    // From the first upload message on, the file name, Apply and Cancel are all locked, so the
    // package cannot be changed or sent twice during the transfer. 0x1500 is not sent while the
    // upload has only begun.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"))->isEnabled());
    EXPECT_EQ(unit.count(0x1500), 0);
}

TEST(SnmpPasswordDialog, HoldsItsTextsInAGridBesideAVerticalButtonBoxAndOkKeepsBothPasswords)
{
    dlgSNMPPassword dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Set SNMP Passwords"));
    dialog.show();
    // The size and geometry checks below need the layout to have been applied, which happens when
    // the dialog is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(400, 91));
    saveGrab(&dialog, QStringLiteral("snmp-password"));

    // A horizontal layout: the grid, then the button box standing upright.
    auto *layout = qobject_cast<QHBoxLayout *>(dialog.layout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 2);
    // layout() on a layout item is null when the item holds a widget, and qobject_cast passes null
    // through, so a wrong structure ends at the assertion and not in a crash.
    auto *grid = qobject_cast<QGridLayout *>(layout->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    auto *buttons = qobject_cast<QDialogButtonBox *>(layout->itemAt(1)->widget());
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->objectName(), QStringLiteral("buttonBox"));
    EXPECT_EQ(buttons->orientation(), Qt::Vertical);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons->styleSheet(), ButtonStyles::common());

    struct Cell {
        const char *name;
        const char *text; // a label's text; none for a field
        int row, column, columnSpan;
    };
    const Cell cells[] = {
        {"label_3", "Passwords for SNMP user snmpbridge-ro", 0, 0, 2},
        {"label", "Auth", 1, 0, 1},
        {"txtAuth", nullptr, 1, 1, 1},
        {"label_2", "Priv", 2, 0, 1},
        {"txtPriv", nullptr, 2, 1, 1},
    };
    for (const Cell &c : cells) {
        auto *widget = dialog.findChild<QWidget *>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        // indexOf() gives -1 for a widget that is not directly in this grid, so finding it by name
        // in the dialog is not enough.
        const int index = grid->indexOf(widget);
        ASSERT_GE(index, 0) << c.name << " is not in the grid";
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(column, c.column) << c.name;
        EXPECT_EQ(columnSpan, c.columnSpan) << c.name;
        // geometry() is relative to the parent widget. Nested layouts are not widgets, so the
        // fields are children of the dialog itself and can be compared with its rect().
        EXPECT_TRUE(dialog.rect().contains(widget->geometry())) << c.name << " lies outside the dialog";
        if (c.text) {
            auto *label = qobject_cast<QLabel *>(widget);
            ASSERT_NE(label, nullptr) << c.name;
            EXPECT_EQ(label->text(), QLatin1String(c.text));
            // The whole text is shown.
            EXPECT_GE(label->width(), label->sizeHint().width()) << c.name;
        } else {
            auto *field = qobject_cast<QLineEdit *>(widget);
            ASSERT_NE(field, nullptr) << c.name;
            EXPECT_EQ(field->echoMode(), QLineEdit::Password) << c.name;
        }
    }

    // OK keeps what was typed, however long; Cancel keeps nothing.
    const QString auth(60, QLatin1Char('a'));
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("txtAuth")), auth);
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("txtPriv")), QStringLiteral("priv-secret"));
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The passwords are read from the dialog's own members after OK, at the full 60 characters
    // typed for the first. The cancelled dialog below has text in its field, yet its member stays
    // empty.
    EXPECT_EQ(dialog.authPassword, auth);
    EXPECT_EQ(dialog.privPassword, QStringLiteral("priv-secret"));

    dlgSNMPPassword cancelled(nullptr);
    QTest::keyClicks(cancelled.findChild<QLineEdit *>(QStringLiteral("txtAuth")), QStringLiteral("typed"));
    cancelled.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Cancel)
        ->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.authPassword.isEmpty());
}

// The dialog's environment: the stand-in interface, the unit's port and a bind port of its own.
class SearchSeams
{
public:
    // The variables belong to the whole process, so an object of this class has to be created
    // before the dialog that is meant to see them.
    SearchSeams(int linkPort, int bindPort)
    {
        qputenv("GAUGEDESK_SEARCH_INTERFACES", "127.0.0.1/8");
        qputenv("SCADA_LINK_PORT", QByteArray::number(linkPort));
        qputenv("GAUGEDESK_SEARCH_BIND_PORT", QByteArray::number(bindPort));
    }
    // Runs even when an ASSERT leaves the test early, so the next test does not inherit the
    // settings. The variables are removed, not set back to any earlier value.
    ~SearchSeams()
    {
        for (const char *name :
             {"GAUGEDESK_SEARCH_INTERFACES", "SCADA_LINK_PORT", "GAUGEDESK_SEARCH_BIND_PORT"})
            qunsetenv(name);
    }
};

int freeUdpPort()
{
    // Binding to port 0 lets the system pick an unused port. The probe closes on return, which
    // leaves the number free for the caller to bind.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

TEST(DeviceSearchDialog, ListsAnsweringUnitsOncePerUnitAndChoosesTheCurrentRow)
{
    // A stand-in unit: answers every query it hears with its own text.
    QUdpSocket standIn;
    ASSERT_TRUE(standIn.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress));
    QByteArray answer = "SCADA v3.32\nBUSY 0\nSN 1234\nRig 7 north";
    int queries = 0;
    QByteArray lastQuery;
    // The variables are captured by reference, so assigning a new text to answer changes the reply
    // to the next query. The loop empties the queue because one readyRead can stand for several
    // datagrams.
    QObject::connect(&standIn, &QUdpSocket::readyRead, [&] {
        while (standIn.hasPendingDatagrams()) {
            const QNetworkDatagram query = standIn.receiveDatagram();
            ++queries;
            lastQuery = query.data();
            standIn.writeDatagram(answer, query.senderAddress(), quint16(query.senderPort()));
        }
    });
    SearchSeams seams(standIn.localPort(), freeUdpPort());
    UserPrompt::Script script;
    dlgDeviceSearch dialog(nullptr);
    QSignalSpy responses(&dialog, &dlgDeviceSearch::deviceResponse);
    auto *ok =
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("tree"));
    auto *force = dialog.findChild<QCheckBox *>(QStringLiteral("chkForceIP"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SCADA System Search"));
    EXPECT_EQ(force->text(), QStringLiteral("Force connected Strovik Lites onto my PC's network"));
    EXPECT_FALSE(ok->isEnabled());

    ASSERT_TRUE(dialog.setSearching(true));
    // Ticked only after the search has started, yet the query checked below ends in "FORCE IP":
    // the option is read while the search runs, not fixed by setSearching().
    force->setChecked(true);
    // Two answers are needed to show that a unit is listed once: both carry serial number 1234 and
    // have to share a single row.
    ASSERT_TRUE(waitUntil([&] { return responses.count() >= 2; }, 10000));
    EXPECT_EQ(lastQuery, QByteArray("SCADA SEARCH\nHOST VERSION p3.32\nFORCE IP"));
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QStringLiteral("1234"));
    EXPECT_EQ(tree->topLevelItem(0)->text(3), QStringLiteral("Rig 7 north"));

    // A new description replaces the row.
    answer = "SCADA v3.32\nBUSY 0\nSN 1234\nRig 7 south";
    ASSERT_TRUE(waitUntil([&] {
        // The row count is tested first, so topLevelItem(0) is not null when its text is read. If
        // the new text were added as a second row, the condition would stay false and the wait
        // would fail.
        return tree->topLevelItemCount() == 1 &&
               tree->topLevelItem(0)->text(3).endsWith(QLatin1String("south"));
    }));
    dialog.show();
    dialog.resize(620, 257);
    saveGrab(&dialog, QStringLiteral("device-search"));

    // Stopping also clears the force box, so the option has to be chosen again for another search.
    EXPECT_TRUE(dialog.setSearching(false));
    EXPECT_FALSE(force->isChecked());
    // Whether the search has stopped is judged from the unit's side: no further query may arrive
    // during the longer settle().
    const int heard = queries;
    settle(1500);
    EXPECT_EQ(queries, heard); // the search stopped

    // A double click chooses the row.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Emitting the signal directly avoids depending on where the row is drawn or on the timing of
    // a double click.
    emit tree->itemDoubleClicked(tree->topLevelItem(0), 0);
    EXPECT_EQ(accepted.count(), 1);
    // The answer text holds no address, so the host has to come from the sender of the datagram.
    EXPECT_EQ(dialog.selectedHost, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(script.asked().isEmpty());
}

TEST(DeviceSearchDialog, NoBindableAddressSaysListenFailedAtEveryAttempt)
{
    SearchSeams seams(freeUdpPort(), freeUdpPort());
    qputenv("GAUGEDESK_SEARCH_INTERFACES", "192.0.2.1/24");
    UserPrompt::Script script;
    dlgDeviceSearch dialog(nullptr);
    EXPECT_FALSE(dialog.setSearching(true));
    EXPECT_FALSE(dialog.isSearching());
    // A failed start leaves the dialog not searching, so a second try goes through the same steps
    // and reports again, which makes two errors in all.
    EXPECT_FALSE(dialog.setSearching(true));
    ASSERT_EQ(script.asked(Kind::Critical).size(), 2);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Listen Failed"));
}
} // namespace

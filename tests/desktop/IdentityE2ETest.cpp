// Two desktops under Xvfb: A, with an empty store, creates a user identity at start-up and
// shows its request picture; B, whose user may authorize users, previews a request that
// another program put on the clipboard as a QR code, then imports A's picture from a file and
// authorizes it with "fieldUser". Screenshots of both, A's ir.png and B's outbox are kept in
// $BUILD/test-artifacts/gui_identity_e2e/. A third desktop creates a group from the identity
// manager against the fake HTTPS cloud (create-group/).
#include "DesktopHarness.h"
#include "FakeCloud.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

namespace
{
// What a helper program left behind. For a detached start, ok says only that the program was
// launched, and output stays empty.
struct ToolRun {
    bool ok = false;
    QByteArray output;
};

// Runs a helper program, either to its end with its output collected, or detached so that it lives
// on after the call. Entries of environment are added to the test's own environment and replace
// variables of the same name. The input reaches only a program that is waited for; the detached
// path ignores it.
ToolRun runTool(const QString &program, const QStringList &arguments, const QStringList &environment = {},
                const QByteArray &input = {}, bool detached = false)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each entry is cut at its first equals sign and the rest is kept whole: "HOME=/tmp/x" gives
    // HOME and /tmp/x, and "A=b=c" gives A and b=c.
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    ToolRun result;
    // The detached path returns before any wait. Output goes to the null device because nobody
    // stays to read it, and the destructor of process does not end a program started this way, as
    // it would an attached one.
    if (detached) {
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        result.ok = process.startDetached();
        return result;
    }
    process.start(program, arguments);
    process.write(input);
    // Closing the channel gives the program its end of input; without it a tool that reads
    // standard input to the end, as qrencode does here, would wait until the timeout.
    process.closeWriteChannel();
    // A program that cannot start or runs longer than 60 seconds leaves ok false and output empty,
    // so a failed assertion then prints no text from the tool.
    if (!process.waitForFinished(60000))
        return result;
    // Errors follow normal output instead of being mixed in, so a check on how the output begins
    // still holds when a tool also prints a warning.
    result.output = process.readAllStandardOutput() + process.readAllStandardError();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

// Fixture that holds both desktops for the length of one test. SetUp either fills a, b and
// artifacts and starts both displays, or skips the test, so the test body can use the pointers
// unchecked.
class IdentityE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip inside SetUp also keeps the test body from running, so a and b may still be null
        // when a tool is missing.
        for (const char *tool : {"xclip", "qrencode"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        a = std::make_unique<DesktopHarness>(QStringLiteral("gui_identity_e2e/desktop-a"));
        b = std::make_unique<DesktopHarness>(QStringLiteral("gui_identity_e2e/desktop-b"));
        // Both desktops keep their pictures in a subfolder of gui_identity_e2e, so the parent of
        // A's folder is the place for what they share, such as ir.png.
        artifacts = QFileInfo(a->artifactsFolder()).path();
        // Mails of an earlier run must go first: QFile::copy does not overwrite, so an old file of
        // the same name would stay in place of the new one.
        QDir(artifacts + QStringLiteral("/outbox")).removeRecursively();
        if (!a->startDisplay() || !b->startDisplay())
            GTEST_SKIP() << a->reason().toStdString() << b->reason().toStdString();
    }

    // Takes a screenshot and returns its path. A missing picture is recorded as a failure but does
    // not stop the test, so the steps after it still run.
    static QString shot(DesktopHarness &desk, const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }

    // Searches below root, root itself excluded, and returns the first folder with exactly this
    // name, or an empty string if there is none. Hidden folders are included because a user's data
    // may lie under names such as .local.
    static QString findFolder(const QString &root, const QString &name)
    {
        QDirIterator dirs(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (dirs.hasNext()) {
            const QString dir = dirs.next();
            if (QFileInfo(dir).fileName() == name)
                return dir;
        }
        return QString();
    }

    std::unique_ptr<DesktopHarness> a;
    std::unique_ptr<DesktopHarness> b;
    QString artifacts; // the test's folder: both desktops' screenshots, ir.png, B's outbox
};

// The desktops share no store: the request travels from A to B only as the picture ir.png. The
// clipboard request of Per Hansen is previewed but never imported, and Kari's picture has to take
// its place before B authorizes anything.
TEST_F(IdentityE2E, RequestPictureFromOneDesktopIsImportedAndAuthorizedOnAnother)
{
    // Desktop A: no identity yet, so the program asks for one before its window.
    ASSERT_TRUE(a->startProgram());
    ASSERT_TRUE(a->waitFor(QStringLiteral("btnCreate"), 30000).valid()) << a->program().output().constData();
    shot(*a, QStringLiteral("select-identity"));
    ASSERT_TRUE(a->click(QStringLiteral("btnCreate")));
    ASSERT_TRUE(a->typeInto(QStringLiteral("txtName"), QStringLiteral("Kari Nordmann")));
    ASSERT_TRUE(a->typeInto(QStringLiteral("txtCompany"), QStringLiteral("Nordal")));
    ASSERT_TRUE(a->typeInto(QStringLiteral("txtGroup"), QStringLiteral("Rig 7")));
    ASSERT_TRUE(a->typeInto(QStringLiteral("txtEmail"), QStringLiteral("kari@example.com")));
    // The password is typed twice, as the form asks. The same string is searched for in both home
    // folders at the end of the test, so the two places must be changed together.
    ASSERT_TRUE(a->typeSecret(QStringLiteral("txtPass"), QStringLiteral("night-shift-7")));
    ASSERT_TRUE(a->typeSecret(QStringLiteral("txtPassConf"), QStringLiteral("night-shift-7")));
    shot(*a, QStringLiteral("details"));
    ASSERT_TRUE(a->click(QStringLiteral("buttonBox/OK")));
    // The settings button belongs to the main window, so its appearance shows that the identity
    // was accepted and start-up went on.
    ASSERT_TRUE(a->waitFor(QStringLiteral("btnSettings"), 30000).valid())
        << a->program().output().constData();
    shot(*a, QStringLiteral("main-window"));

    ASSERT_TRUE(a->click(QStringLiteral("btnSettings")));
    ASSERT_TRUE(a->click(QStringLiteral("tabWidget/User's digital identity")));
    // The row joins name, company and group with " : " and puts the state straight after the
    // group. PENDING is expected because nobody has signed the identity yet.
    ASSERT_TRUE(a->waitForText(QStringLiteral("treeWidget/0"),
                               QStringLiteral("Kari Nordmann : Nordal : Rig 7(PENDING)")));
    shot(*a, QStringLiteral("settings-identity"));
    ASSERT_TRUE(a->click(QStringLiteral("btnTestImage")));
    const UiEntry picture = a->waitFor(QStringLiteral("lblRequestPicture"));
    ASSERT_TRUE(picture.valid());
    // The picture is taken from the screen, not from a file the program writes, so B later reads
    // exactly what a user of A would see.
    const QImage screen(shot(*a, QStringLiteral("identity-request")));
    ASSERT_FALSE(screen.isNull());
    const QString irPath = artifacts + QStringLiteral("/ir.png");
    // The entry's position and size serve as the crop rectangle in the screenshot, so only the
    // request picture is kept and not the window around it.
    ASSERT_TRUE(screen.copy(picture.x, picture.y, picture.w, picture.h).save(irPath));

    // A request from a third computer, as a QR code on B's clipboard.
    QTemporaryDir third;
    // The seeding tool gets a home of its own in a temporary folder, so the third identity is
    // written to neither desktop's store. The folder is removed when the test ends.
    const QStringList thirdEnv{QStringLiteral("HOME=") + third.path(),
                               QStringLiteral("XDG_CONFIG_HOME=") + third.filePath(QStringLiteral(".config")),
                               QStringLiteral("XDG_DATA_HOME=") +
                                   third.filePath(QStringLiteral(".local/share"))};
    const QString payload = third.filePath(QStringLiteral("payload.bin"));
    // UNIT_BIN_DIR must name the folder of the seeding tool. If it is unset, the path becomes
    // /gaugedesk-seed-identity, the start fails and the assertion below stops the test.
    const ToolRun pending = runTool(
        QString::fromLocal8Bit(qgetenv("UNIT_BIN_DIR")) + QStringLiteral("/gaugedesk-seed-identity"),
        {QStringLiteral("--name"), QStringLiteral("Per Hansen"), QStringLiteral("--company"),
         QStringLiteral("Nordal"), QStringLiteral("--pending"), QStringLiteral("--qr-payload-out"), payload},
        thirdEnv);
    ASSERT_TRUE(pending.ok) << pending.output.constData();
    QFile payloadFile(payload);
    ASSERT_TRUE(payloadFile.open(QIODevice::ReadOnly));
    const QString qrPath = artifacts + QStringLiteral("/clipboard-qr.png");
    // The payload is binary, so it goes through standard input, since a command-line argument
    // cannot hold zero bytes, and -8 makes qrencode treat it as plain 8-bit data.
    ASSERT_TRUE(runTool(QStringLiteral("qrencode"),
                        {QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("4"),
                         QStringLiteral("-o"), qrPath},
                        {}, payloadFile.readAll())
                    .ok);

    // Desktop B: a user who may authorize users, with the store's signing authority.
    ASSERT_TRUE(b->seedIdentity(QStringLiteral("Ola Admin"), QStringLiteral("Nordal"),
                                QStringLiteral("Office"),
                                {QStringLiteral("authorizeUsers"), QStringLiteral("viewData")}))
        << b->reason().toStdString();
    ASSERT_TRUE(b->startProgram());
    ASSERT_TRUE(b->waitFor(QStringLiteral("btnManageCertificates"), 30000).valid())
        << b->program().output().constData();
    shot(*b, QStringLiteral("start"));
    ASSERT_TRUE(b->click(QStringLiteral("btnManageCertificates")));
    ASSERT_TRUE(b->waitFor(QStringLiteral("btnImportQR")).valid());
    shot(*b, QStringLiteral("identity-manager"));
    ASSERT_TRUE(b->click(QStringLiteral("btnImportQR")));
    ASSERT_TRUE(b->waitFor(QStringLiteral("btnImportAndAuthorize")).valid());
    // An X11 clipboard is served by the program that owns it, so xclip has to outlive this call
    // and is started detached. It gets B's environment to reach B's clipboard. The import window
    // is already open at this point, and no click follows: the preview must pick up the new
    // picture by itself.
    ASSERT_TRUE(runTool(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                         QStringLiteral("image/png"), QStringLiteral("-i"), qrPath},
                        b->environment(), {}, true)
                    .ok);
    // The clipboard preview is checked with EXPECT, so a failure here is reported while the import
    // from a file is still tried.
    EXPECT_TRUE(b->waitForText(QStringLiteral("lblName"), QStringLiteral("Name: Per Hansen"), 20000))
        << b->program().output().constData();
    EXPECT_TRUE(
        b->waitForText(QStringLiteral("lblExtra"), QStringLiteral("PENDING AUTHORIZATION SIGNATURE")));
    shot(*b, QStringLiteral("clipboard-preview"));

    // A's picture through Browse for image.
    ASSERT_TRUE(b->click(QStringLiteral("pushButton")));
    // fileNameEdit is the name field of Qt's own file dialog. The full path is typed there and
    // Return accepts it, so the folder the dialog opens in does not matter.
    ASSERT_TRUE(b->typeInto(QStringLiteral("fileNameEdit"), irPath));
    ASSERT_TRUE(b->key(QStringLiteral("Return")));
    // The label still shows Per Hansen until the new picture is read. Waiting for Kari's name
    // keeps the next click from importing the wrong request.
    ASSERT_TRUE(b->waitForText(QStringLiteral("lblName"), QStringLiteral("Name: Kari Nordmann"), 20000))
        << b->program().output().constData();
    shot(*b, QStringLiteral("picture-preview"));
    ASSERT_TRUE(b->click(QStringLiteral("btnImportAndAuthorize")));
    ASSERT_TRUE(b->waitFor(QStringLiteral("btnAuthorize")).valid());
    ASSERT_TRUE(b->click(QStringLiteral("btnAddPermission")));
    // Both the row name and its text must fit: treeWidget/11 has to begin with "fieldUser |". A
    // permission added or moved ahead of it in the list changes the number and stops the test
    // here.
    const UiEntry fieldUser = b->waitFor(QStringLiteral("treeWidget/11"), 15000, [](const UiEntry &e) {
        return e.text.startsWith(QLatin1String("fieldUser |"));
    });
    ASSERT_TRUE(fieldUser.valid());
    shot(*b, QStringLiteral("add-permission"));
    ASSERT_TRUE(b->clickEntry(fieldUser, 2));
    // Choosing fieldUser also brings in permissions it implies. Waiting for one of them, in row 5,
    // shows that the list has been filled before the user is authorized.
    ASSERT_TRUE(b->waitFor(QStringLiteral("treeWidget/5"), 15000, [](const UiEntry &e) {
                     return e.text == QLatin1String("viewSystemTab | <implied>");
                 }).valid());
    shot(*b, QStringLiteral("authorize-user"));
    ASSERT_TRUE(b->click(QStringLiteral("btnAuthorize")));
    ASSERT_TRUE(b->waitForText(QStringLiteral("promptText"),
                               QStringLiteral("User Kari Nordmann has been authenticated."), 20000))
        << b->program().output().constData();
    shot(*b, QStringLiteral("success"));
    ASSERT_TRUE(b->click(QStringLiteral("promptButtonOk")));

    // The notice went to Kari's address through B's outbox.
    const QString outbox = findFolder(b->home(), QStringLiteral("outbox"));
    ASSERT_FALSE(outbox.isEmpty());
    // QFile::copy does not create folders, so the target has to exist before the loop.
    QDir().mkpath(artifacts + QStringLiteral("/outbox"));
    // Python's e-mail parser reads the message as a mail client would.
    const char *reader =
        "import email, sys\n"
        "from email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "print(m['To'], m['Subject'], sep='|')\n"
        "print(m.get_body(('plain',)).get_content())\n";
    QStringList mails;
    QDirIterator files(outbox, QStringList{QStringLiteral("*.eml")}, QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        QFile::copy(file, artifacts + QStringLiteral("/outbox/") + QFileInfo(file).fileName());
        const ToolRun parsed =
            runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(reader), file});
        ASSERT_TRUE(parsed.ok) << parsed.output.constData();
        mails << QString::fromUtf8(parsed.output);
    }
    // Exactly one mail is expected: previewing Per Hansen's request must not send any. The check
    // also has to precede the use of first(), which needs a filled list.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails.first().startsWith(QStringLiteral("kari@example.com|Digital Identity Authenticated\n")))
        << mails.first().toStdString();
    EXPECT_TRUE(
        mails.first().contains(QStringLiteral("The following digital identity has been authenticated:\n\n"
                                              "Name: Kari Nordmann\nOrg: Nordal\nGroup: Rig 7")))
        << mails.first().toStdString();
    // No password of A's user reached any file of either desktop.
    for (const QString &home : {a->home(), b->home()}) {
        // The search covers hidden files and all subfolders and looks for the password's plain
        // bytes. Files that cannot be opened are passed over.
        QDirIterator all(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            QFile f(all.next());
            if (f.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(f.readAll().contains("night-shift-7")) << f.fileName().toStdString();
            }
        }
    }
}

// The first tree row (of any window) whose text begins with the text, once it shows.
UiEntry treeRow(const DesktopHarness &desk, const QString &begins)
{
    // Stays a default entry if no row shows in time; callers find this out through valid(). Unlike
    // a lookup of treeWidget/11, the search ignores the row number, so it holds when the order of
    // the rows changes.
    UiEntry found;
    waitUntil([&] {
        for (const UiEntry &e : desk.uiMap())
            if (e.name.startsWith(QLatin1String("treeWidget/")) && e.text.startsWith(begins)) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

// Uses no fixture, as it needs one desktop and neither xclip nor qrencode. The order of
// preparation matters: seeding writes the settings file, the fake cloud supplies its port, both go
// into that file, and only then does the program start.
TEST(IdentityE2EGroup, GroupCreatedInTheManagerIsPublishedAndListed)
{
    DesktopHarness desk(QStringLiteral("gui_identity_e2e/create-group"));
    if (!desk.startDisplay())
        GTEST_SKIP() << desk.reason().toStdString();
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ola Admin"), QStringLiteral("Nordal"),
                                  QStringLiteral("Office"), {QStringLiteral("authorizeUsers")}))
        << desk.reason().toStdString();
    FakeCloud cloud;
    // One reply is prepared for each of the two requests that publishing a group makes; the count
    // is checked again at the end.
    cloud.start({FakeCloud::reply(200, "SUCCESS"), FakeCloud::reply(200, "SUCCESS")});
    // The settings file must already exist through the seeding, since the test changes the
    // program's own file rather than creating one at a guessed place.
    QDirIterator inis(desk.home(), {QStringLiteral("SCADA.ini")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    ASSERT_TRUE(inis.hasNext());
    {
        // The inner block ends the life of settings before the program starts; its destructor
        // writes the changed values to disk, where the program can read them.
        QSettings settings(inis.next(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("cloudServer"), QStringLiteral("127.0.0.1:%1").arg(cloud.port));
        settings.setValue(QStringLiteral("cloudCAFile"), cloud.certificate);
    }

    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.click(QStringLiteral("btnManageCertificates"), 30000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnCreateGroup")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtVelmorPath")).valid()) << desk.program().output().constData();
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbParentGroup"), QStringLiteral("Test Authority")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtVelmorPath"), QStringLiteral("/groups/north")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtName"), QStringLiteral("North crew")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtOrg"), QStringLiteral("Nordal Wells")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("pteNotes"), QStringLiteral("Rigs 7 & 9")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddPermission")));
    const UiEntry offered = treeRow(desk, QStringLiteral("endUser |"));
    ASSERT_TRUE(offered.valid());
    EXPECT_FALSE(desk.screenshot(QStringLiteral("add-permission")).isEmpty());
    ASSERT_TRUE(desk.clickEntry(offered, 2));
    ASSERT_TRUE(treeRow(desk, QStringLiteral("viewSystemTab | <implied>")).valid());
    EXPECT_FALSE(desk.screenshot(QStringLiteral("create-group")).isEmpty());
    // The manager has a "btnCreateGroup" too: the form's sits in the row of its Cancel.
    const UiEntry cancel = desk.waitFor(QStringLiteral("btnCancel"));
    // The two buttons are told apart by an exact match of the y position with that of Cancel, so a
    // layout that puts them on different heights would make this wait fail.
    const UiEntry create = desk.waitFor(QStringLiteral("btnCreateGroup"), 15000,
                                        [&cancel](const UiEntry &e) { return e.y == cancel.y; });
    ASSERT_TRUE(create.valid());
    ASSERT_TRUE(desk.clickEntry(create, 1));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("The group North crew has been created and authenticated."),
                                 30000))
        << desk.program().output().constData();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("success")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    // "north" is the last part of the path /groups/north typed above, followed by the group's name
    // and organization.
    EXPECT_TRUE(treeRow(desk, QStringLiteral("north | North crew : Nordal Wells : ")).valid());
    EXPECT_TRUE(
        treeRow(desk, QStringLiteral("north | North crew")).text.endsWith(QLatin1String("(VALID, SIGNED)")));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("group-listed")).isEmpty());

    // The key has to be published before the block, and the equal md5 fields tie both requests to
    // the same item. The size is asserted first because the checks index into the list.
    const QList<QJsonObject> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].value(QStringLiteral("query")).toString(), QStringLiteral("a=AddPubKey"));
    EXPECT_EQ(requests[1].value(QStringLiteral("query")).toString(), QStringLiteral("a=AddBlock"));
    EXPECT_EQ(FakeCloud::field(requests[1], QStringLiteral("md5")),
              FakeCloud::field(requests[0], QStringLiteral("md5")));
}
} // namespace

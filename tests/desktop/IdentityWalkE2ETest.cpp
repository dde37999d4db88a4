// One desktop under Xvfb walks an identity's life: its user, who may authorize users, creates a
// second identity in the settings, saves its request picture with Save, imports that picture in
// the identity manager and authorizes it, changes its permissions, deletes it, and finally
// deletes the identity in use, after which the start screen says no identity is in use. A
// screenshot after each step lies in $BUILD/test-artifacts/gui_identity_walk_e2e/.
#include "DesktopHarness.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

namespace
{
// Waits (at most 15 s) until the condition holds.
bool waitUntil(const std::function<bool()> &done)
{
    // The condition is tested before the deadline in each round, so one that already holds returns
    // at once, and one that comes true during the last pause of 50 ms still counts.
    QDeadlineTimer deadline(15000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The first tree row (of any window) whose text contains the text, once it shows.
UiEntry rowWith(const DesktopHarness &desk, const QString &text, int timeoutMs = 15000)
{
    // The text may stand anywhere in the row, and rows of every open window are looked at, so
    // callers pass enough of it to single out one row. If none shows in time, the result is not
    // valid().
    return desk.waitForEntry(
        [&](const UiEntry &e) {
            return e.name.startsWith(QLatin1String("treeWidget/")) && e.text.contains(text);
        },
        timeoutMs);
}

// Each step builds on the state the one before left in the store, so a failed ASSERT ends the
// walk. Dialogs are closed and waited for before the next step, because entries are looked up
// across windows and a leftover one could match.
TEST(IdentityWalkE2E, CreateExportImportAuthorizeEditAndDelete)
{
    DesktopHarness desk(QStringLiteral("gui_identity_walk_e2e"));
    // The smallest screen the desktop is made for.
    if (!desk.startDisplay(DesktopHarness::smallestScreen()))
        GTEST_SKIP() << desk.reason().toStdString();
    // The right to authorize users is what makes btnManageCertificates appear; the test ends by
    // checking that the button goes away with the identity.
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ola Admin"), QStringLiteral("Nordal"), QStringLiteral("Office"),
        {QStringLiteral("authorizeUsers"), QStringLiteral("advancedFunctions"), QStringLiteral("viewData")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnManageCertificates"), 30000).valid())
        << desk.program().output().constData();
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblIdentityInUse"),
                                 QStringLiteral("Ola Admin : Nordal : Office (READY)")));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("start")).isEmpty());

    // Create: a new user identity in the settings; it becomes the one in use, pending.
    ASSERT_TRUE(desk.click(QStringLiteral("btnSettings")));
    ASSERT_TRUE(desk.click(QStringLiteral("tabWidget/User's digital identity")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnCreate")));
    // The result is kept and asserted only after the screenshot, so a picture exists when the form
    // fails to open. The saving and authorizing steps below do the same.
    const bool asked = desk.waitFor(QStringLiteral("txtPassConf")).valid();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("details")).isEmpty());
    ASSERT_TRUE(asked);
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtName"), QStringLiteral("Kari Nordmann")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtCompany"), QStringLiteral("Nordal")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtGroup"), QStringLiteral("Rig 7")));
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPass"), QStringLiteral("night-shift-7")));
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassConf"), QStringLiteral("night-shift-7")));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    // This row shows that the identity was created. The entry is kept because its row is clicked
    // next, to select it for the export.
    const UiEntry kari = rowWith(desk, QStringLiteral("Kari Nordmann : Nordal : Rig 7(PENDING)"));
    ASSERT_TRUE(kari.valid()) << desk.program().output().constData();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("created")).isEmpty());

    // Export as picture: the request picture of the new identity, saved with Save.
    ASSERT_TRUE(desk.clickEntry(kari, 1));
    ASSERT_TRUE(desk.click(QStringLiteral("btnTestImage")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("lblRequestPicture")).valid());
    EXPECT_FALSE(desk.screenshot(QStringLiteral("request-picture")).isEmpty());
    const QString picture = desk.artifactsFolder() + QStringLiteral("/kari-request.png");
    // A picture left by an earlier run would satisfy the wait below at once, and could make the
    // file dialog ask about overwriting.
    QFile::remove(picture);
    ASSERT_TRUE(desk.click(QStringLiteral("btnSave")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("fileNameEdit"), picture));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    // A missing file has size 0, so the wait covers both the creation of the file and its first
    // bytes. A new QFileInfo each time avoids a remembered size.
    const bool saved = waitUntil([&] { return QFileInfo(picture).size() > 0; });
    EXPECT_FALSE(desk.screenshot(QStringLiteral("request-picture-saved")).isEmpty());
    // A timeout of 0 reads what is on screen now without waiting, so the failure message tells
    // what was typed and whether a message box was in the way.
    ASSERT_TRUE(saved) << "file name field: "
                       << desk.waitFor(QStringLiteral("fileNameEdit"), 0).text.toStdString()
                       << "; box: " << desk.waitFor(QStringLiteral("promptText"), 0).text.toStdString();
    ASSERT_TRUE(desk.click(QStringLiteral("btnClose")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("lblRequestPicture")));

    // Back to the identity that may authorize users.
    const UiEntry ola = rowWith(desk, QStringLiteral("Ola Admin : Nordal : Office(READY)"));
    ASSERT_TRUE(ola.valid());
    ASSERT_TRUE(desk.clickEntry(ola, 1));
    // Creating Kari made her pending identity the one in use, so Ola's has to be selected again
    // before the identity manager can be opened from the main window.
    ASSERT_TRUE(desk.click(QStringLiteral("btnSelect")));
    // The second argument names a control inside the window that is to be closed, here the button
    // just used.
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Global Settings"), QStringLiteral("btnSelect")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblIdentityInUse"),
                                 QStringLiteral("Ola Admin : Nordal : Office (READY)")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnManageCertificates")).valid());
    EXPECT_FALSE(desk.screenshot(QStringLiteral("back-to-admin")).isEmpty());

    // Import the saved picture in the identity manager and authorize it with "endUser".
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnManageCertificates"), QStringLiteral("btnImportQR")))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnImportQR")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnImportAndAuthorize")).valid());
    ASSERT_TRUE(desk.click(QStringLiteral("pushButton")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("fileNameEdit"), picture));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    // The import may start only once the request has been read from the picture; the name in the
    // preview is the sign of that.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblName"), QStringLiteral("Name: Kari Nordmann"), 20000))
        << desk.program().output().constData();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("imported")).isEmpty());
    const bool authorizing =
        desk.clickUntil(QStringLiteral("btnImportAndAuthorize"), QStringLiteral("btnAuthorize"));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("authorize-user")).isEmpty());
    ASSERT_TRUE(authorizing) << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddPermission")));
    const UiEntry endUser = rowWith(desk, QStringLiteral("endUser |"));
    ASSERT_TRUE(endUser.valid());
    ASSERT_TRUE(desk.clickEntry(endUser, 2));
    // The implied permission appears once endUser has been taken over into the form, so the
    // authorization does not start with an empty list.
    ASSERT_TRUE(rowWith(desk, QStringLiteral("viewSystemTab | <implied>")).valid());
    ASSERT_TRUE(desk.click(QStringLiteral("btnAuthorize")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("User Kari Nordmann has been authenticated."), 20000))
        << desk.program().output().constData();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("authorized")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    // The message box has to be gone before the window behind it is closed.
    ASSERT_TRUE(desk.waitGone(QStringLiteral("promptText")));
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Authorize User"), QStringLiteral("btnAuthorize")));
    // The same identity that was listed as PENDING now has to read VALID, SIGNED, which shows that
    // the authorization reached the manager's list.
    const UiEntry signedRow = rowWith(desk, QStringLiteral("Kari Nordmann : Nordal : Rig 7(VALID, SIGNED)"));
    ASSERT_TRUE(signedRow.valid());

    // Edit: the permission editor replaces "endUser" by "diagnostics".
    ASSERT_TRUE(desk.clickEntry(signedRow, 1));
    ASSERT_TRUE(desk.click(QStringLiteral("btnChangePermissions")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnApply")).valid());
    // The permission given at authorization must show up in the editor, which proves that it was
    // stored with the identity.
    const UiEntry held = rowWith(desk, QStringLiteral("endUser |"));
    ASSERT_TRUE(held.valid());
    ASSERT_TRUE(desk.clickEntry(held, 1));
    ASSERT_TRUE(desk.click(QStringLiteral("btnRemovePermission")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddPermission")));
    const UiEntry diagnostics = rowWith(desk, QStringLiteral("diagnostics |"));
    ASSERT_TRUE(diagnostics.valid());
    ASSERT_TRUE(desk.clickEntry(diagnostics, 2));
    // The wait covers every window: no entry may still begin with "endUser |" before the change is
    // applied, so the old permission cannot slip through beside the new one.
    ASSERT_TRUE(
        desk.waitGoneEntry([](const UiEntry &e) { return e.text.startsWith(QLatin1String("endUser |")); }));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("edit-permissions")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("btnApply")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("Successfully changed permissions for user Kari Nordmann"),
                                 20000))
        << desk.program().output().constData();
    EXPECT_FALSE(desk.screenshot(QStringLiteral("edited")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("promptText")));
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Manage Permissions"), QStringLiteral("btnApply")));

    // Delete the authorized identity.
    const UiEntry again = rowWith(desk, QStringLiteral("Kari Nordmann : Nordal : Rig 7(VALID, SIGNED)"));
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(desk.clickEntry(again, 1));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDeleteIdentity")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("Really delete the identity \"Kari Nordmann\"?")));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("delete-question")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    // The question itself quotes the name, so this wait ends only when both the box and the row in
    // the list are gone.
    ASSERT_TRUE(
        desk.waitGoneEntry([](const UiEntry &e) { return e.text.contains(QLatin1String("Kari Nordmann")); }));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("deleted")).isEmpty());

    // Delete the identity in use: the question says so, and its rights end at once.
    const UiEntry inUse = rowWith(desk, QStringLiteral("Ola Admin : Nordal : Office"));
    ASSERT_TRUE(inUse.valid());
    ASSERT_TRUE(desk.clickEntry(inUse, 1));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDeleteIdentity")));
    // Only the part that sets this question apart from the one for Kari is compared.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("is the one in use")));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("delete-in-use-question")).isEmpty());
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    // The main window's label names the identity in use as well, so its text must also have
    // changed before this wait ends, while the manager is still open.
    ASSERT_TRUE(
        desk.waitGoneEntry([](const UiEntry &e) { return e.text.contains(QLatin1String("Ola Admin")); }));
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Certificate Manager"), QStringLiteral("btnImportQR")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblIdentityInUse"), QStringLiteral("No identity in use")));
    // With no identity in use nobody may authorize users, so the button must disappear without a
    // restart of the program.
    EXPECT_TRUE(desk.waitGone(QStringLiteral("btnManageCertificates")));
    EXPECT_FALSE(desk.screenshot(QStringLiteral("no-identity-in-use")).isEmpty());
}
} // namespace

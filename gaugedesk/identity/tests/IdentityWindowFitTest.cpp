// Every identity window on a 1280 x 768 screen (the smallest the desktop supports), with the
// longest values each accepts: every button lies whole on the screen without scrolling
// sideways, long values are cut with "…" and given whole as tool tips, and the new-identity
// dialog is as large as its content.
#include "FormWidgets.h"
#include "IdentityAuthorization.h"
#include "IdentityRequestPicture.h"
#include "IdentityStore.h"
#include "IdentityValueLabel.h"
#include "Jab.h"
#include "TLSignPair.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "WindowParts.h"
#include "dlgEditLocalUser.h"
#include "wgtCertificateCreateGroup.h"
#include "wgtCertificateManager.h"
#include "wgtIdentityRequestView.h"
#include "wgtTLAuthorizeUser.h"
#include "wgtTLBlockChainEditor.h"
#include "wgtTLImportQR.h"
#include "wgtTLManagePermissions.h"
#include "wgtTLSelectIdentity.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The widget application on one offscreen screen of 1280 x 768.
class SmallScreenApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set before that. SMALL_SCREEN_CONFIG must be a string literal, because it is joined
        // to the one before it at compile time.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" SMALL_SCREEN_CONFIG);
        // QApplication keeps references to argc and argv for its whole life, so all three are
        // static; plain locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "gaugedesk_identity_fit_tests";
        static char *argv[] = {name, nullptr};
        // An application that already exists is kept, and then the platform set above no longer
        // has any effect. whole() notices that case by checking the screen size.
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
};
::testing::Environment *const smallScreen = ::testing::AddGlobalTestEnvironment(new SmallScreenApplication);

// Gives false when the folder can't be created or the picture can't be written. A folder that
// already exists counts as success, so repeated runs overwrite their pictures.
bool saveImage(QWidget *window, const QString &name)
{
    const QString folder = QStringLiteral(IDENTITY_TEST_ARTIFACTS);
    return QDir().mkpath(folder) &&
           window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

using WindowParts::inWindow;
using WindowParts::shownPart;

// The window lies on a screen of 1280 x 768; each of its visible buttons is shown whole; no
// scroll area of it scrolls sideways; each cut value gives its whole text as tool tip.
::testing::AssertionResult whole(QWidget *window)
{
    // Showing a window or changing its content posts layout and resize events. They are handled
    // first, otherwise the rectangles below could be those from before the layout.
    QCoreApplication::processEvents();
    const QRect screen = window->screen()->availableGeometry();
    const QString title = window->windowTitle();
    // On a larger screen the checks below would pass without proving anything, so a wrong screen
    // is a failure in itself.
    if (screen.width() != 1280 || screen.height() != 768)
        return ::testing::AssertionFailure() << "the screen is " << screen.width() << "x" << screen.height();
    // The frame is measured, not just the client area, so a title bar or border beyond the edge
    // fails too. At x = 0 a frame 1280 wide still fits and one of 1281 doesn't.
    const QRect frame = window->frameGeometry();
    if (!screen.contains(frame))
        return ::testing::AssertionFailure() << title.toStdString() << " " << frame.width() << "x"
                                             << frame.height() << "+" << frame.x() << "+" << frame.y();
    int buttons = 0;
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        // Buttons the form hides on purpose are skipped; they neither fail the check nor count as
        // shown.
        if (!button->isVisibleTo(window))
            continue;
        ++buttons;
        // The rectangles must be equal, not merely overlap, so a button clipped by a single pixel
        // fails.
        if (shownPart(button) != inWindow(button))
            return ::testing::AssertionFailure()
                   << title.toStdString() << ": " << button->objectName().toStdString() << " \""
                   << button->text().toStdString() << "\" at " << inWindow(button).x() << ","
                   << inWindow(button).y() << " " << button->width() << "x" << button->height()
                   << " is not whole in " << window->width() << "x" << window->height();
    }
    // Without a button the loop above checks nothing, so a form that came up empty would otherwise
    // pass.
    if (buttons == 0)
        return ::testing::AssertionFailure() << title.toStdString() << " shows no button";
    // Only the sideways bar is refused here. A test that allows no vertical scrolling either has
    // to check that bar itself, as TheNewIdentityDialogIsAsLargeAsItsContent does.
    for (const QScrollArea *area : window->findChildren<QScrollArea *>()) {
        if (area->isVisibleTo(window) && area->horizontalScrollBar()->isVisibleTo(window))
            return ::testing::AssertionFailure()
                   << title.toStdString() << ": " << area->objectName().toStdString() << " scrolls sideways";
    }
    for (const IdentityValueLabel *label : window->findChildren<IdentityValueLabel *>()) {
        if (!label->isVisibleTo(window))
            continue;
        if (shownPart(label).right() > window->width())
            return ::testing::AssertionFailure()
                   << title.toStdString() << ": " << label->objectName().toStdString()
                   << " runs past the window";
        // A label counts as cut when what it shows differs both from its text and from that text
        // with its white space simplified, so folded line breaks alone need no tool tip. The tool
        // tip is compared in escaped form, and only for the first 200 characters: for 4096 times W
        // it must hold at least 200 of them. ThePermissionEditorCutsALongName checks a full text.
        if (label->shownText() != label->text().simplified() && label->shownText() != label->text() &&
            !label->toolTip().contains(label->text().left(200).toHtmlEscaped()))
            return ::testing::AssertionFailure()
                   << title.toStdString() << ": " << label->objectName().toStdString()
                   << " is cut without its text as tool tip";
    }
    return ::testing::AssertionSuccess();
}

// Makes the test authority the identity in use, so the windows open for someone who may authorize
// users, and builds the oversized identities the tests show. The inherited TearDown takes the
// identity out of the engine again.
class WindowFit : public AuthorityIdentityStore
{
protected:
    void SetUp() override
    {
        // The base has to run first: it sets up the temporary store and fills authority, which is
        // still null before that.
        AuthorityIdentityStore::SetUp();
        TLCloudEngine::engine().setIdentity(authority);
    }

    // A request with every text of the length, signed by its own key.
    static TLIdentity request(const QString &path, int length, const TLKey_Private &key)
    {
        const QString text(length, QLatin1Char('W'));
        TLIdentity identity =
            TLIdentity::create(TLIdentity::User, path, text, text, text, text, text, text, true, {});
        // The public half goes in before signing, and the signature is made with the private half
        // of the same key, so the request vouches only for itself until an authority signs it.
        identity.setPublicKey(key.publicKey());
        EXPECT_TRUE(identity.sign(key));
        return identity;
    }

    // The request authorized with every text as long as the store accepts.
    TLIdentity authorizedLongest()
    {
        const TLKey_Private key = TLKey_Private::generate();
        // The path is long as well: a thousand digits after the prefix, next to texts of 4096
        // characters.
        const TLIdentity asked =
            request(QStringLiteral("/newIdentities/") + QString(1000, QLatin1Char('9')), Longest, key);
        IdentityAuthorization::Request grant;
        // The signer is named by its MD5 only.
        grant.authorityMD5 = authority.md5();
        grant.path = asked.velmorPath();
        // The chain runs from right to left, so all six fields receive the request's name, 4096
        // times W.
        grant.name = grant.organisation = grant.group = grant.notes = grant.email = grant.phone =
            asked.name();
        grant.publicKey = key.publicKey();
        grant.grants = {TLPermission(QStringLiteral("endUser"), QString())};
        const IdentityAuthorization::Result made = IdentityAuthorization::authorize(grant);
        // EXPECT is used because ASSERT needs a function returning void. After a failure the
        // identity is still returned and the calling test goes on with it, so this message is the
        // one to read first.
        EXPECT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        return made.identity;
    }

    static constexpr int Longest = 4096;
    // Lives as long as the test and records the prompts asked meanwhile; the authorization test
    // reads its outcome from them.
    UserPrompt::Script script;
};

// Each form in the dialog the manager hosts it in.
TEST_F(WindowFit, EveryIdentityWindowIsWholeWithTheLongestValues)
{
    const TLIdentity longest = authorizedLongest();
    const QString md5 = longest.md5();
    // A user identity of this computer's key with the longest values, listed for selection.
    TLIdentity own = TLIdentity::create(
        TLIdentity::User, QStringLiteral("/newIdentities/1"), QString(Longest, QLatin1Char('N')),
        QString(Longest, QLatin1Char('C')), QString(Longest, QLatin1Char('G')), {}, {}, {}, false, {});
    // The device key was loaded from this computer's sign pair in DeviceIdentityStore::SetUp. The
    // identity has to be saved before the loop below builds the selection form, which lists it.
    own.setPublicKey(device.publicKey());
    ASSERT_TRUE(own.sign(device));
    ASSERT_TRUE(own.save());

    // Functions rather than finished widgets, so each form is built only when its turn comes and
    // is shown in its own dialog. The captured locals are held by reference and outlive the loop.
    const std::pair<QString, std::function<QWidget *()>> forms[] = {
        {QStringLiteral("Authorize User"), [&] { return new wgtTLAuthorizeUser(longest.serialize()); }},
        {QStringLiteral("Manage Permissions"), [&] { return new wgtTLManagePermissions(md5); }},
        {QStringLiteral("Block Chain Editor"), [&] { return new wgtTLBlockChainEditor(md5); }},
        {QStringLiteral("Import QR Code"), [] { return new wgtTLImportQR; }},
        {QStringLiteral("Create Group Identity"),
         [] { return new wgtCertificateCreateGroup(nullptr, TLIdentity::Group); }},
        {QStringLiteral("Select User Digital Identity"), [] { return new wgtTLSelectIdentity; }},
        {QStringLiteral("Certificate Manager"), [] { return new wgtCertificateManager; }},
    };
    for (const auto &[title, make] : forms) {
        SCOPED_TRACE(title.toStdString());
        WidgetDialog dialog(nullptr, title, make(), 400, 450);
        dialog.show();
        // EXPECT lets the loop carry on, so one bad form still gets its picture and the remaining
        // forms are checked too; the trace above names the form in the message.
        EXPECT_TRUE(whole(&dialog));
        // The title becomes the file name: "Import QR Code" is saved as fit-import-qr-code.png.
        EXPECT_TRUE(saveImage(&dialog, QStringLiteral("fit-") +
                                           title.toLower().replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

// The permission editor of a 4,000-character name: the name is cut, whole in its tool tip, and
// APPLY and Cancel lie on the screen.
TEST_F(WindowFit, ThePermissionEditorCutsALongName)
{
    const QString md5 = authorizedLongest().md5();
    auto *editor = new wgtTLManagePermissions(md5);
    WidgetDialog dialog(nullptr, QStringLiteral("Manage Permissions"), editor, 400, 450);
    dialog.show();
    // Has to come before the label is read, since whole() also handles the pending layout events
    // and the cut depends on the width the label ends up with.
    ASSERT_TRUE(whole(&dialog));
    auto *name = editor->findChild<IdentityValueLabel *>(QStringLiteral("lblName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QString(Longest, QLatin1Char('W')));
    // 0x2026 is the character "…". Together with the limit of 200 below, this shows that the 4096
    // characters were really shortened and not just clipped at the edge.
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    EXPECT_LT(name->shownText().size(), 200);
    EXPECT_TRUE(name->toolTip().contains(QString(Longest, QLatin1Char('W'))));
    for (const char *button : {"btnApply", "btnCancel"})
        EXPECT_LE(inWindow(editor->findChild<QPushButton *>(QLatin1String(button))).right(), dialog.width())
            << button;
}

// Import of a request with the longest name the new-identity dialog accepts: the intro text and
// every button stay in sight; a name in markup is shown as text in its tool tip.
TEST_F(WindowFit, TheImportFormShowsALongRequestWithItsButtons)
{
    const TLKey_Private key = TLKey_Private::generate();
    const TLIdentity asked = request(QStringLiteral("/newIdentities/-1"), 2000, key);
    auto *import = new wgtTLImportQR;
    WidgetDialog dialog(nullptr, QStringLiteral("Import QR Code"), import, 400, 450);
    // The dialog is shown while the form is still empty, so the long request arrives in an open
    // window and the layout has to cope with the change.
    dialog.show();
    import->activatedIdentity(key.publicKey().toBase64() + ',' + asked.serialize().toBase64());
    // The form was handed the public key and the signed request, both in Base64 and parted by a
    // comma, which never occurs in Base64. A null identity means the input was not taken, and the
    // layout checks below would then look at an empty form.
    ASSERT_FALSE(import->identity().isNull());
    EXPECT_TRUE(whole(&dialog));
    auto *intro = import->findChild<QLabel *>(QStringLiteral("label"));
    ASSERT_TRUE(intro);
    EXPECT_EQ(shownPart(intro), inWindow(intro));
    // Equal rectangles alone could also come from a label squeezed to no height, so the height is
    // checked separately.
    EXPECT_GT(intro->height(), 0);
    EXPECT_TRUE(import->findChild<QPushButton *>(QStringLiteral("btnImportAndAuthorize"))->isVisible());
    EXPECT_TRUE(saveImage(&dialog, QStringLiteral("fit-import-long-request")));

    // A second request, with its own key, goes into the same form and has to replace the values of
    // the first.
    const TLKey_Private other = TLKey_Private::generate();
    TLIdentity marked = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/2"),
                                           QStringLiteral("<b>Boss</b>"), QStringLiteral("Nordal"), {}, {},
                                           {}, {}, false, {});
    marked.setPublicKey(other.publicKey());
    ASSERT_TRUE(marked.sign(other));
    import->activatedIdentity(other.publicKey().toBase64() + ',' + marked.serialize().toBase64());
    auto *name = import->findChild<IdentityValueLabel *>(QStringLiteral("lblName"));
    EXPECT_EQ(name->text(), QStringLiteral("Name: <b>Boss</b>"));
    // Qt renders tool tips that look like markup as rich text, so the name must be escaped there:
    // unescaped, it would appear as a bold Boss without its tags. The label's own text above stays
    // unescaped.
    EXPECT_TRUE(name->toolTip().contains(QStringLiteral("&lt;b&gt;Boss&lt;/b&gt;")))
        << name->toolTip().toStdString();
}

// The picture of the largest request one code holds, in its window with Save and Close.
TEST_F(WindowFit, TheRequestPictureOfTheLongestRequestIsWhole)
{
    const TLKey_Private key = TLKey_Private::generate();
    // The number in the path is the smallest signed 64-bit integer, whose 20 characters are the
    // most such a number can take in decimal.
    TLIdentity asked = TLIdentity::create(
        TLIdentity::User, QStringLiteral("/newIdentities/-9223372036854775808"),
        QString(2000, QLatin1Char('K')), QStringLiteral("Nordal"), {}, {}, {}, {}, false, {});
    asked.setPublicKey(key.publicKey());
    ASSERT_TRUE(asked.sign(key));
    const QImage code = createJab(asked.serializeHelperInternal(true), 8, 1, 1, 1, 1);
    // The request has to fit into one code; a null image means that none was made and there is
    // nothing to paint.
    ASSERT_FALSE(code.isNull());
    const QImage picture = IdentityRequestPicture::paint(asked, code, QApplication::font());
    auto *view = new wgtIdentityRequestView(picture, QStringLiteral("identity-request.png"));
    // As the selection form opens it.
    const QSize size = (picture.size() + QSize(30, 30)).boundedTo(FormWidgets::screenRoom(view));
    // The window gets the picture's size plus 30 pixels each way, limited to the room on the
    // screen, and its height is then capped at 450. With enough room, a picture of 700 x 900 gives
    // 730 x 930 and so a dialog of 730 x 450.
    WidgetDialog dialog(nullptr, QStringLiteral("Identity Request"), view, size.width(),
                        qMin(size.height(), 450));
    dialog.show();
    EXPECT_TRUE(whole(&dialog));
    EXPECT_TRUE(saveImage(&dialog, QStringLiteral("fit-identity-request")));
}

// The authorization form keeps its width after a successful authorization.
TEST_F(WindowFit, TheAuthorizationFormStaysWholeAfterAuthorizing)
{
    const TLKey_Private key = TLKey_Private::generate();
    const TLIdentity asked = request(QStringLiteral("/newIdentities/7"), 40, key);
    ASSERT_TRUE(asked.save());
    auto *form = new wgtTLAuthorizeUser(asked.serialize());
    WidgetDialog dialog(nullptr, QStringLiteral("Authorize User"), form, 400, 450);
    dialog.show();
    ASSERT_TRUE(whole(&dialog));
    // Queued before the click on btnAddPermission, because that click opens the selection dialog
    // and doesn't return until it closes. The timer fires inside the dialog's own event loop and
    // picks the entry there; started after the click, it would come too late and the test would
    // hang.
    QTimer::singleShot(0, &dialog, [&dialog] {
        for (QDialog *select : dialog.findChildren<QDialog *>()) {
            if (select != &dialog && select->isVisible()) {
                auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                // Emits the signal a real double click would send. The entry is found by its exact
                // text, and value(0) gives null instead of reading past the end when the list
                // lacks it.
                list->itemDoubleClicked(
                    list->findItems(QStringLiteral("viewData"), Qt::MatchExactly).value(0), 0);
            }
        }
    });
    form->findChild<QCheckBox *>(QStringLiteral("chkNotifyUser"))->setChecked(false);
    form->findChild<QPushButton *>(QStringLiteral("btnAddPermission"))->click();
    form->findChild<QPushButton *>(QStringLiteral("btnAuthorize"))->click();
    // Exactly one information prompt marks the success. Otherwise the text of the first prompt of
    // whatever kind is printed, or an empty text if nothing was asked.
    ASSERT_EQ(script.asked(UserPrompt::Kind::Information).size(), 1)
        << script.asked().value(0).text.toStdString();
    // Measured a second time because the form's content has changed since the first check.
    EXPECT_TRUE(whole(&dialog));
    EXPECT_TRUE(saveImage(&dialog, QStringLiteral("fit-authorize-after-success")));
}

// "User Digital Identity" opens as large as its content, within the screen: the password
// fields and OK and Cancel are in sight, nothing scrolls.
TEST_F(WindowFit, TheNewIdentityDialogIsAsLargeAsItsContent)
{
    const QString text(Longest, QLatin1Char('W'));
    dlgEditLocalUser details(text, text, text, text, text, text, text, true);
    details.show();
    ASSERT_TRUE(whole(&details));
    const QScrollArea *area = details.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    ASSERT_TRUE(area);
    // Stricter than whole(), which accepts vertical scrolling: here neither bar may appear, even
    // with 4096 characters in all seven texts.
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    for (const char *edit : {"txtPass", "txtPassConf", "txtName"}) {
        const QWidget *field = details.findChild<QLineEdit *>(QLatin1String(edit));
        EXPECT_EQ(shownPart(field), inWindow(field)) << edit;
    }
    EXPECT_LE(details.height(), 768);
    // With the limit above, this bounds the height from both sides: no less than the content asks
    // for, no more than the screen has.
    EXPECT_GE(details.height(), details.sizeHint().height());
    EXPECT_TRUE(saveImage(&details, QStringLiteral("fit-user-digital-identity")));
}

// Deleted while the manager is open, the identity in use leaves the buttons that need it greyed.
TEST_F(WindowFit, TheManagerGreysItsButtonsWhenTheIdentityInUseGoes)
{
    TLIdentity admin = TLKeyStorage::keyStorage().findIdentityByMD5(authority.md5());
    // Has to be set before the manager is built, so the buttons start out enabled.
    TLCloudEngine::engine().setIdentity(admin);
    auto *manager = new wgtCertificateManager;
    WidgetDialog dialog(nullptr, QStringLiteral("Certificate Manager"), manager, 400, 450);
    dialog.show();
    const char *actions[] = {"btnCreateGroup",       "btnImportQR",    "btnDeleteIdentity", "btnAuthUser",
                             "btnChangePermissions", "btnManageGroup", "btnEditBlockchain"};
    // The enabled state is checked first; otherwise buttons that were grey all along would pass
    // the checks after the deletion.
    for (const char *name : actions)
        EXPECT_TRUE(manager->findChild<QPushButton *>(QLatin1String(name))->isEnabled()) << name;
    // Removing the identity from the store must also take it out of the engine, which the
    // assertion on the engine confirms. Events are handled in between so that queued updates reach
    // the manager's buttons.
    ASSERT_TRUE(TLKeyStorage::keyStorage().removeIdentity(authority.md5()));
    QCoreApplication::processEvents();
    ASSERT_TRUE(TLCloudEngine::engine().identity().isNull());
    for (const char *name : actions) {
        const QPushButton *button = manager->findChild<QPushButton *>(QLatin1String(name));
        EXPECT_FALSE(button->isEnabled()) << name;
        // A greyed button has to explain itself: its tool tip names the right that is missing.
        EXPECT_TRUE(button->toolTip().contains(QLatin1String("authorizeUsers"))) << name;
    }
    EXPECT_TRUE(saveImage(&dialog, QStringLiteral("fit-manager-without-identity")));
}
} // namespace

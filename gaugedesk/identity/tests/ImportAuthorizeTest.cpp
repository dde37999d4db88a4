// Importing a request from another desktop (clipboard QR code from qrencode, picture file) and
// authorizing it with the store's signing authority, offscreen with scripted boxes.
#include "IdentityAuthorization.h"
#include "IdentityRequestPicture.h"
#include "IdentityStore.h"
#include "ImpliedPermissions.h"
#include "Jab.h"
#include "ModalSteps.h"
#include "RequestImport.h"
#include "RequestPayload.h"
#include "TLSendEmail.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "wgtCertificateManager.h"
#include "wgtTLAuthorizeUser.h"
#include "wgtTLBlockChainEditor.h"
#include "wgtTLImportQR.h"
#include "wgtTLManagePermissions.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Looks through the whole child tree by object name and dereferences the result at once, so the
// name must belong to a QLabel in the form. A misspelled name crashes the test instead of failing
// an expectation.
QString labelText(QWidget *form, const char *name)
{
    return form->findChild<QLabel *>(QLatin1String(name))->text();
}

// Gives a null pointer when no push button has the name. Callers use the result without checking
// it, so the names passed here have to follow the object names in the forms.
QPushButton *buttonOf(QWidget *form, const char *name)
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

// Fixture that adds a second desktop's request to the inherited store. `request` is signed with
// `requester`, so its signer is its own key and it counts as pending. SetUp does not save it, so a
// lookup by its MD5 finds nothing until a test imports or authorizes it.
class ImportAuthorize : public AuthorityIdentityStore
{
protected:
    void SetUp() override
    {
        // GoogleTest does not chain SetUp by itself. The base has to run first because the lines
        // below already use its `authority` and `folder`.
        AuthorityIdentityStore::SetUp();
        // The manager's actions need an identity in use that may authorize users.
        TLCloudEngine::engine().setIdentity(authority);
        // Notices go to files in the test's own folder, where outbox() reads them back.
        TLSendEmail::setOutboxFolder(folder.filePath(QStringLiteral("outbox")));
        // The requester's own key, held on another desktop.
        request = TLIdentity::create(
            TLIdentity::User, QStringLiteral("/newIdentities/4711"), QStringLiteral("Kari Nordmann"),
            QStringLiteral("Nordal"), QStringLiteral("Rig 7"), QStringLiteral("night crew"),
            QStringLiteral("kari@example.com"), QStringLiteral("+47 555 0100"), true, QString());
        // Signing with the requester's own key is what makes this a request and not an authorized
        // identity. A fatal failure here also makes GoogleTest skip the test body.
        ASSERT_TRUE(request.sign(requester));
    }
    void TearDown() override
    {
        // The outbox folder is a static setting that outlives the fixture object. It is cleared
        // before the base tears down, so the next test does not inherit a path into this test's
        // folder.
        TLSendEmail::setOutboxFolder(QString());
        AuthorityIdentityStore::TearDown();
    }

    // qrencode's picture of the bytes, as another program would put it on the clipboard.
    QImage qrencodePicture(const QByteArray &data)
    {
        // The same file name serves for each call, so a later picture overwrites the earlier one.
        // That is fine because the returned QImage already holds its pixels in memory.
        const QString file = folder.filePath(QStringLiteral("qr.png"));
        QProcess qrencode;
        // `-8` makes qrencode take the input as plain 8-bit data, which the binary payload needs,
        // and `-s 3` draws each module three pixels wide. With no text argument the program reads
        // its input from stdin.
        qrencode.start(QStringLiteral("qrencode"), {QStringLiteral("-8"), QStringLiteral("-s"),
                                                    QStringLiteral("3"), QStringLiteral("-o"), file});
        qrencode.write(data);
        // Closing the channel gives qrencode its end of input. Without it the program would keep
        // waiting for more bytes and waitForFinished() would run into its 30 seconds.
        qrencode.closeWriteChannel();
        EXPECT_TRUE(qrencode.waitForFinished(30000));
        EXPECT_EQ(qrencode.exitCode(), 0);
        // A file that cannot be read gives a null image. The two expectations above do not stop
        // the helper, so a failed qrencode run shows up there first and then again in the caller's
        // checks.
        return QImage(file);
    }

    // Reads the files directly in the outbox, without subfolders, and in no defined order, so
    // callers search the joined text and do not rely on positions. A folder that does not exist
    // yet gives an empty list, which lets a test poll this before the first message is written.
    QStringList outbox() const
    {
        QStringList texts;
        QDirIterator files(folder.filePath(QStringLiteral("outbox")), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                texts << QString::fromUtf8(file.readAll());
        }
        return texts;
    }

    // The request authorized by the store's authority with "endUser".
    IdentityAuthorization::Result authorizeAsEndUser() const
    {
        // Goes straight to the authorization core, without a form, and both signs and stores:
        // later checks retrieve the chain by the returned identity's MD5. The request's own public
        // key is passed on, so the result belongs to the requester. Callers must look at `error`
        // before using `identity`.
        IdentityAuthorization::Request grant;
        grant.authorityMD5 = authority.md5();
        grant.path = request.velmorPath();
        grant.name = request.name();
        grant.organisation = request.organisation();
        grant.group = request.group();
        grant.publicKey = request.publicKey();
        grant.grants = {TLPermission(QStringLiteral("endUser"), QStringLiteral("End user role"))};
        return IdentityAuthorization::authorize(grant);
    }

    // Generated anew for each test, because GoogleTest builds a new fixture object every time.
    // Keys and MD5 values therefore differ from run to run, and tests have to ask `request` for
    // them rather than compare with constants.
    TLKey_Private requester = TLKey_Private::generate();
    TLIdentity request;
};

// Takes a request from the clipboard picture through the form into the store, then shows the same
// picture to a second form to see how a request that is already stored is treated.
TEST_F(ImportAuthorize, ClipboardQrCodeShowsTheRequestAndImportStoresIt)
{
    // Declared before the form, so it is destroyed after it and can still record a box that the
    // form raises late. asked() lists the boxes that came up, and an empty list at the end means
    // the import needed no prompt.
    UserPrompt::Script script;
    wgtTLImportQR form;
    form.resize(520, 560);
    form.show();
    EXPECT_FALSE(form.findChild<QLabel *>(QStringLiteral("lblQR"))->isVisible());
    // Attached before the import click, because a QSignalSpy counts only what is emitted after it
    // was created.
    QSignalSpy closed(&form, &wgtTLImportQR::closed);

    QGuiApplication::clipboard()->setImage(qrencodePicture(RequestPayload::make(request)));
    // Called directly so that the form reads the clipboard at this point, whether or not the
    // platform has delivered its own change signal.
    form.clipboardChanged();
    EXPECT_EQ(labelText(&form, "lblName"), QStringLiteral("Name: Kari Nordmann"));
    EXPECT_EQ(labelText(&form, "lblOrg"), QStringLiteral("Org: Nordal"));
    EXPECT_EQ(labelText(&form, "lblExtra"), QStringLiteral("<b>PENDING AUTHORIZATION SIGNATURE</b>"));
    EXPECT_TRUE(buttonOf(&form, "btnImport")->isEnabled());
    EXPECT_TRUE(form.findChild<QLabel *>(QStringLiteral("lblQR"))->isVisible());
    EXPECT_TRUE(saveImage(&form, QStringLiteral("import-clipboard")));

    buttonOf(&form, "btnImport")->click();
    EXPECT_EQ(closed.count(), 1);
    // The lookup that follows should find what the import wrote to disk. Reloading first keeps it
    // from being satisfied by what is still in memory.
    reload();
    EXPECT_FALSE(TLKeyStorage::keyStorage().findIdentityByMD5(request.md5()).isNull());
    EXPECT_TRUE(script.asked().isEmpty());

    // Shown again, the stored request can no longer be imported.
    wgtTLImportQR again;
    // The clipboard still holds the picture set above, so this form decodes the very same request.
    // Only the store has changed, and that alone turns the status line and leaves identity() null.
    again.clipboardChanged();
    EXPECT_EQ(labelText(&again, "lblExtra"), QStringLiteral("<b>PENDING IDENTITY ALREADY IN KEY STORE</b>"));
    EXPECT_TRUE(again.identity().isNull());
}

// Payloads a hostile or broken code carries: nothing is shown, nothing can be imported.
TEST_F(ImportAuthorize, ClipboardPayloadsThatAreNoOwnRequestShowNothing)
{
    // Each case is a well-formed QR code whose content is wrong, so the refusal has to come from
    // checking the payload and not from failing to read the picture.
    UserPrompt::Script script;
    const QByteArray good = RequestPayload::make(request);
    // A copy of the request with its public key unchanged but signed by `device`. The signature
    // itself is genuine, so the case isolates the rule that a request must be signed by its own
    // key.
    TLIdentity signedByOther = request;
    ASSERT_TRUE(signedByOther.sign(device)); // signer key differs from its own key
    QByteArray shortPayload = good.left(259);
    QByteArray longLength = good.left(300);
    // The payload starts with a two-byte key length, low byte first. Bytes ff 7f give 0x7fff =
    // 32767, far beyond the 300 bytes kept, so a reader that trusted the length would run off the
    // end.
    longLength[0] = char(0xff);
    longLength[1] = char(0x7f);
    TLIdentity other =
        TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/5"), QStringLiteral("Eve"),
                           QStringLiteral("X"), QString(), QString(), QString(), QString(), false, QString());
    ASSERT_TRUE(other.sign(device));
    const QByteArray otherPayload = RequestPayload::make(other);
    // Finds where the key data ends: the two length bytes plus the length they hold. For example,
    // bytes 20 01 give 0x20 | 0x01 << 8 = 288, so the key would end at offset 290. The quint8
    // casts keep bytes from 0x80 upwards from turning negative where char is signed.
    const int otherKeyEnd = 2 + (quint8(otherPayload[0]) | quint8(otherPayload[1]) << 8);
    const int goodKeyEnd = 2 + (quint8(good[0]) | quint8(good[1]) << 8);
    const struct {
        const char *what;
        QByteArray payload;
    } cases[] = {
        {"259 bytes", shortPayload},
        {"key length beyond the payload", longLength},
        {"key data of another key", otherPayload.left(otherKeyEnd) + good.mid(goodKeyEnd)},
        {"signed by a key not its own", RequestPayload::make(signedByOther)},
        {"text that is no request", QByteArray(400, 'A')},
    };
    for (const auto &c : cases) {
        // A new form for each case, so nothing shown or held from an earlier payload can influence
        // the next result.
        wgtTLImportQR form;
        QGuiApplication::clipboard()->setImage(qrencodePicture(c.payload));
        form.clipboardChanged();
        EXPECT_TRUE(form.identity().isNull()) << c.what;
        EXPECT_FALSE(buttonOf(&form, "btnImport")->isEnabled()) << c.what;
        EXPECT_TRUE(labelText(&form, "lblName").isEmpty()) << c.what;
        // click() does nothing on a disabled button, so this and the lookup after the loop confirm
        // that no case reaches the store even when the user presses Import.
        buttonOf(&form, "btnImport")->click();
    }
    EXPECT_TRUE(script.asked().isEmpty());
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(request.md5()).isNull());
}

// Checks the helpers of the import on their own. They need no store or form, hence a plain TEST
// without the fixture.
TEST(RequestImportSteps, CodesTrialsAndScaling)
{
    // Dashes and spaces are dropped and letters raised, so "ab-c 12" becomes "ABC12". The next
    // case shows the limit of six characters: the seventh letter of "abcdefg" is cut off.
    EXPECT_EQ(RequestImport::normalCode(QStringLiteral("ab-c 12")), QStringLiteral("ABC12"));
    EXPECT_EQ(RequestImport::normalCode(QStringLiteral("abcdefg")), QStringLiteral("ABCDEF"));
    EXPECT_TRUE(RequestImport::trialSizes(QSize(40, 40)).isEmpty());
    // The sizes go down by quarters of the original: 400x300, then 300x225, 200x150 and 100x75.
    EXPECT_EQ(RequestImport::trialSizes(QSize(400, 300)),
              (QList<QSize>{QSize(400, 300), QSize(300, 225), QSize(200, 150), QSize(100, 75)}));
    // Here the last quarter, 30x100, is left out while 60x200 stays. Together with the empty list
    // for 40x40 this fits a lower limit on the shorter side, below which a trial is not worth
    // making.
    EXPECT_EQ(RequestImport::trialSizes(QSize(120, 400)),
              (QList<QSize>{QSize(120, 400), QSize(90, 300), QSize(60, 200)}));
    // The width comes out as 640 in both cases with the proportions kept: 320x200 is doubled to
    // 640x400 and 1280x960 is halved to 640x480. Small pictures are enlarged, not only large ones
    // reduced.
    EXPECT_EQ(RequestImport::importSize(QSize(320, 200)), QSize(640, 400));
    EXPECT_EQ(RequestImport::importSize(QSize(1280, 960)), QSize(640, 480));
    // QValidator::validate() takes text and cursor by reference, so the validator can correct the
    // input while the user types. "x-y" is rewritten to "XY" and accepted rather than rejected for
    // its dash.
    QString code = QStringLiteral("x-y");
    int position = 3;
    AuthCodeValidator validator;
    EXPECT_EQ(validator.validate(code, position), QValidator::Acceptable);
    EXPECT_EQ(code, QStringLiteral("XY"));
}

// The request picture of one desktop, opened as a file on another, is imported and, in the
// same step, authorized with "fieldUser": the identity keeps the requester's key, is trusted,
// holds the role and its implied rights through its block, and the user is told.
TEST_F(ImportAuthorize, PictureFileImportedAndAuthorizedGrantsTheRoleThroughASignedBlock)
{
    UserPrompt::Script script;
    const QString file = folder.filePath(QStringLiteral("ir.png"));
    QFont font;
    font.setPixelSize(13);
    // Unlike the clipboard tests, the code in this picture comes from createJab() and not from
    // qrencode, and it carries serializeHelperInternal(true) and not RequestPayload::make(). This
    // test therefore covers a different encoding of the request.
    ASSERT_TRUE(IdentityRequestPicture::paint(request, createJab(request.serializeHelperInternal(true)), font)
                    .save(file));
    // Answers have to be queued before the action that raises the boxes, because the boxes come up
    // while the test is still inside the handler or the event loop.
    script.answer(Kind::OpenFile, QString(), file);
    script.answer(Kind::Information, QStringLiteral("SUCCESS!"), int(QMessageBox::Ok));

    wgtCertificateManager manager;
    manager.show();
    // Import form: Browse for image, then Import and authorize user.
    whileModal(
        &manager,
        [&](QDialog *dialog) {
            // This lambda is registered before the handler is called further down, since the
            // handler opens the dialog and the test could not act on it afterwards. The same order
            // holds for the nested steps: first register, then click.
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Import QR Code"));
            auto *form = dialog->findChild<wgtTLImportQR *>();
            // Browsing raises the file box, which the script answers with the painted picture, so
            // the labels are already filled when the next lines read them.
            buttonOf(form, "pushButton")->click();
            EXPECT_EQ(labelText(form, "lblName"), QStringLiteral("Name: Kari Nordmann"));
            EXPECT_EQ(labelText(form, "lblExtra"), QStringLiteral("<b>PENDING AUTHORIZATION SIGNATURE</b>"));
            // The authorize form opens once this dialog has closed.
            whileModal(
                &manager,
                [&](QDialog *authorizeDialog) {
                    // This step can run after the import dialog's lambda has returned. Although it
                    // captures by reference, it must not use that lambda's locals `dialog` and
                    // `form`; it works only with the dialog handed to it.
                    EXPECT_EQ(authorizeDialog->windowTitle(), QStringLiteral("Authorize User"));
                    auto *authorizeForm = authorizeDialog->findChild<wgtTLAuthorizeUser *>();
                    // An ASSERT inside a lambda returns from the lambda only. The test itself goes
                    // on, and the failure is reported together with whatever the later checks
                    // find.
                    ASSERT_TRUE(authorizeForm);
                    auto *authorities = authorizeForm->findChild<QComboBox *>(QStringLiteral("cmbAuthority"));
                    // With a single authority there is nothing to choose, so the box is filled and
                    // disabled.
                    EXPECT_EQ(authorities->count(), 1);
                    EXPECT_FALSE(authorities->isEnabled());
                    EXPECT_EQ(authorizeForm->findChild<QLineEdit *>(QStringLiteral("txtVelmorPath"))->text(),
                              QStringLiteral("/newIdentities/4711"));
                    whileModal(authorizeForm, [](QDialog *select) {
                        auto *tree = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                        const QList<QTreeWidgetItem *> rows =
                            tree->findItems(QStringLiteral("fieldUser"), Qt::MatchExactly);
                        ASSERT_EQ(rows.size(), 1);
                        // Qt signals are public, so the test can emit the double click directly
                        // and needs no mouse position on an offscreen tree.
                        tree->itemDoubleClicked(rows.first(), 0);
                    });
                    buttonOf(authorizeForm, "btnAddPermission")->click();
                    auto *granted = authorizeForm->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                    // One added role makes six rows, the role itself and the rights that come with
                    // it. Row 1 is checked to carry the marker that tells an implied right from
                    // one that was picked.
                    EXPECT_EQ(granted->topLevelItemCount(), 6);
                    EXPECT_EQ(granted->topLevelItem(1)->text(1), QStringLiteral("<implied>"));
                    authorizeDialog->resize(authorizeDialog->sizeHint());
                    saveImage(authorizeDialog, QStringLiteral("authorize-user"));
                    buttonOf(authorizeForm, "btnAuthorize")->click();
                },
                QStringLiteral("Authorize User"));
            buttonOf(form, "btnImportAndAuthorize")->click();
        },
        QStringLiteral("Import QR Code"));
    // Sets the whole chain going. The steps registered above run from within this call or from the
    // event loop served by the wait below.
    manager.on_btnImportQR_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !script.asked(Kind::Information).isEmpty(); }, 30000));

    // The streamed text names the last box raised, so a failed authorization shows its error
    // message in the test output. The guard is needed because last() on an empty list is not
    // allowed.
    ASSERT_EQ(script.asked(Kind::Information).size(), 1)
        << (script.asked().isEmpty() ? std::string() : script.asked().last().text.toStdString());
    EXPECT_EQ(script.asked(Kind::Information).first().text,
              QStringLiteral("User Kari Nordmann has been authenticated."));
    reload();
    // Found under the MD5 of the request, so that value does not change when the authority signs
    // the identity in place of the requester. This is what ties the stored identity to its
    // request.
    TLIdentity made = TLKeyStorage::keyStorage().findIdentityByMD5(request.md5());
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made.publicKey(), request.publicKey());
    EXPECT_EQ(made.signerKey(), authority.publicKey());
    EXPECT_TRUE(made.trusted());
    // Fills in implied rights on this local identity before it is queried. The test granted only
    // "fieldUser", so "control" has to come from that role.
    addImpliedPermissions(made);
    EXPECT_TRUE(made.permissions().hasPermission(QStringLiteral("fieldUser")));
    EXPECT_TRUE(made.permissions().hasPermission(QStringLiteral("control")));
    TLBlockChain chain;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(made.md5(), chain));
    ASSERT_EQ(chain.blocks().size(), 1);
    const TLBlock &block = chain.blocks().first();
    EXPECT_EQ(block.signerKey(), authority.publicKey());

    // python3-cryptography checks the identity's and the block's signatures by the authority.
    if (QProcess::execute(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0) {
        // A second check with an independent Ed25519 implementation, so an error shared by the
        // program's own sign and verify would be noticed. It is skipped when python3 or the module
        // is absent: execute() then returns a negative value or the non-zero exit code of the
        // failed import.
        QFile stored(folder.filePath(QStringLiteral("store/identities/%1.identity").arg(made.md5())));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        const QByteArray form = stored.readAll();
        // Hides the outer `script` within this block. The arguments are 1 the authority's key, 2
        // the identity's bytes, 3 its signature, 4 the block's bytes and 5 its signature. verify()
        // takes the signature first, hence h(3) before h(2), and raises an exception on a
        // mismatch, which ends python with a non-zero code.
        const QString script =
            QStringLiteral("import sys, binascii\n"
                           "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
                           "h = lambda i: binascii.unhexlify(sys.argv[i])\n"
                           "key = Ed25519PublicKey.from_public_bytes(h(1))\n"
                           "key.verify(h(3), h(2))\n"
                           "key.verify(h(5), h(4))\n");
        QProcess python;
        // The identity's signature covers the stored file without its last 66 bytes. A change to
        // what stands at the end of that format has to be matched in this number, or the check
        // fails although the signature is right.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), script, QString::fromLatin1(authority.publicKey().toHex()),
                      QString::fromLatin1(form.left(form.size() - 66).toHex()),
                      QString::fromLatin1(made.signature().toHex()),
                      QString::fromLatin1(block.serialize(true).toHex()),
                      QString::fromLatin1(block.signature().toHex())});
        ASSERT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }

    // The messages may be written after the success box, so the test waits for at least two and
    // then insists on exactly two. A third one already present would fail the second check and not
    // the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outbox().size() >= 2; }, 30000));
    const QStringList sent = outbox();
    ASSERT_EQ(sent.size(), 2);
    // Joined because the order of the files is undefined. The checks only ask that the mail
    // address and the phone number both occur somewhere in the messages.
    const QString all = sent.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("Digital Identity Authenticated")));
    EXPECT_TRUE(all.contains(QStringLiteral("kari@example.com")));
    EXPECT_TRUE(all.contains(QStringLiteral("+47 555 0100")));
    EXPECT_TRUE(
        all.contains(QStringLiteral("Name: Kari Nordmann\nOrg: Nordal\nGroup: Rig 7\nNotes: night crew")));
}

// Walks through the form's refusals in the order in which the button handler meets them: first the
// path, then the missing permissions. After that it opens the form with no authority present.
TEST_F(ImportAuthorize, AuthorizationRefusalsStoreNothing)
{
    UserPrompt::Script script;
    // No permission is added in this test, so a path that passes leads to this question. Answering
    // No is what stops the last attempt.
    script.answer(Kind::Question, QStringLiteral("No Permissions?"), int(QMessageBox::No));
    wgtTLAuthorizeUser form(request.serialize());
    auto *path = form.findChild<QLineEdit *>(QStringLiteral("txtVelmorPath"));
    // Two ways for a path to be invalid: empty, and without the leading slash. Each has to raise
    // exactly one critical box.
    for (const QString &bad : {QString(), QStringLiteral("newIdentities/1")}) {
        path->setText(bad);
        buttonOf(&form, "btnAuthorize")->click();
    }
    // The valid path gets past the path check. The count of two critical boxes below also shows
    // that this third click did not add another.
    path->setText(QStringLiteral("/newIdentities/4711"));
    buttonOf(&form, "btnAuthorize")->click();
    const QList<UserPrompt::Asked> critical = script.asked(Kind::Critical);
    ASSERT_EQ(critical.size(), 2);
    for (const UserPrompt::Asked &asked : critical) {
        EXPECT_EQ(asked.title, QStringLiteral("Failed"));
        EXPECT_EQ(asked.text, QStringLiteral("Invalid Velmor path!"));
    }
    ASSERT_EQ(script.asked(Kind::Question).size(), 1);
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(request.md5()).isNull());

    // No authority held here: the form closes at once; corrupted data is reported.
    TLKeyStorage::keyStorage().removeIdentity(authority.md5());
    wgtTLAuthorizeUser none(request.serialize());
    EXPECT_EQ(none.findChild<QComboBox *>(QStringLiteral("cmbAuthority"))->count(), 0);
}

// The authority list holds only identities that can sign here: a current user holding
// "authorizeUsers" through its chain is left out, the current identity listed once.
TEST_F(ImportAuthorize, AuthorityListHoldsOnlyIdentitiesThatCanSign)
{
    UserPrompt::Script script;
    TLIdentity user =
        TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/admin"), QStringLiteral("Admin"),
                           QStringLiteral("Nordal"), QStringLiteral("Office"), {}, {}, {}, false, {});
    // Only the public half is kept and the private key is dropped at the end of the statement.
    // This user can therefore hold the right to authorize without being able to sign here, which
    // is the situation under test.
    user.setPublicKey(TLKey_Private::generate().publicKey());
    QString error;
    user = SeedAuthority::authorize(user, {QStringLiteral("authorizeUsers")}, &error);
    ASSERT_FALSE(user.isNull()) << error.toStdString();

    struct Case {
        const char *name;
        TLIdentity current;
        bool authorityKeyHeld;
        QStringList listed;
    };
    // The order matters. The third case deletes the authority's key file and nothing puts it back,
    // so cases that need the key have to stand before it.
    const Case cases[] = {
        {"user holding the right", user, true, {authority.md5()}},
        {"authority itself current", authority, true, {authority.md5()}},
        {"user holding the right, no authority key", user, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.authorityKeyHeld) {
            // The key file is named after the MD5 of the public key, not after the identity's MD5.
            // Without the private key the authority's identity remains known but cannot sign, and
            // the list must come out empty.
            ASSERT_TRUE(
                QFile::remove(folder.filePath(QStringLiteral("store/signpairs/%1.key")
                                                  .arg(TLCloudEngine::calcMD5(authority.publicKey())))));
        }
        TLCloudEngine::engine().setIdentity(c.current);
        // Makes sure that the identity in use does have the right. Otherwise an empty list could
        // come from a missing permission and the third case would pass for the wrong reason.
        ASSERT_TRUE(TLCloudEngine::engine().hasPermission(QStringLiteral("authorizeUsers")));
        QStringList listed;
        for (const TLIdentity &identity : IdentityAuthorization::authorities())
            listed << identity.md5();
        EXPECT_EQ(listed, c.listed);

        wgtTLAuthorizeUser form(request.serialize());
        auto *authorities = form.findChild<QComboBox *>(QStringLiteral("cmbAuthority"));
        QStringList offered;
        // The boxes' item data carries the identity MD5, the same value that authorize() expects
        // as `authorityMD5`. The form has to offer what the core lists, in the same order.
        for (int i = 0; i < authorities->count(); ++i)
            offered << authorities->itemData(i).toString();
        EXPECT_EQ(offered, c.listed);
        // With nothing offered, currentData() would be invalid and there would be no authority to
        // try.
        if (c.listed.isEmpty())
            continue;
        // What is offered signs.
        IdentityAuthorization::Request grant;
        grant.authorityMD5 = authorities->currentData().toString();
        grant.path = request.velmorPath();
        grant.name = request.name();
        grant.publicKey = request.publicKey();
        EXPECT_TRUE(IdentityAuthorization::authorize(grant).error.isEmpty());
    }
}

// Paths become a tree under "/"; Delete asks first and reports nothing when refused.
TEST_F(ImportAuthorize, ManagerTreeFollowsThePathsAndDeleteAsks)
{
    UserPrompt::Script script;
    // Besides an ordinary path, these cover a trailing slash and an empty segment in the middle,
    // the two shapes that a simple split at "/" handles differently.
    for (const QString &path :
         {QStringLiteral("/north/wellA"), QStringLiteral("/north/"), QStringLiteral("/a//b")}) {
        TLIdentity identity =
            TLIdentity::create(TLIdentity::User, path, path, QStringLiteral("Nordal"), QString(), QString(),
                               QString(), QString(), false, QString());
        // Each identity is signed with a key used nowhere else and thus by itself, which is why
        // the tree describes it as valid but pending.
        ASSERT_TRUE(identity.sign(TLKey_Private::generate()));
        ASSERT_TRUE(identity.save());
    }
    wgtCertificateManager manager;
    manager.resize(760, 520);
    manager.show();
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    const QList<QTreeWidgetItem *> roots = tree->findItems(QStringLiteral("/"), Qt::MatchExactly);
    ASSERT_EQ(roots.size(), 1);
    QTreeWidgetItem *root = roots.first();
    QTreeWidgetItem *north = nullptr;
    QTreeWidgetItem *a = nullptr;
    // Searches by segment name instead of by index, because the root also holds whatever the
    // inherited store put there.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == QLatin1String("north"))
            north = root->child(i);
        if (root->child(i)->text(0) == QLatin1String("a"))
            a = root->child(i);
    }
    ASSERT_TRUE(north && a);
    // The trailing slash adds no empty child: "/north/" is described on the node "north" itself,
    // the same node that is the parent of "wellA".
    EXPECT_EQ(north->text(1), QStringLiteral("/north/ : Nordal : (VALID, PENDING)"));
    ASSERT_EQ(north->childCount(), 1);
    EXPECT_EQ(north->child(0)->text(0), QStringLiteral("wellA"));
    // An empty segment in the middle does keep its own level, so "/a//b" becomes "a", then a node
    // with empty text, then "b".
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->child(0)->text(0), QString());
    EXPECT_EQ(a->child(0)->child(0)->text(0), QStringLiteral("b"));
    // The root row also describes an identity of its own, a signed one, in contrast to the pending
    // ones created above.
    EXPECT_TRUE(root->text(1).contains(QStringLiteral("(VALID, SIGNED)")));
    EXPECT_FALSE(buttonOf(&manager, "btnCreateCA")->isEnabled());
    EXPECT_TRUE(saveImage(&manager, QStringLiteral("certificate-manager")));

    // The item's user data is the identity's MD5. It is copied now because it has to serve for the
    // store lookups after the node may be gone.
    const QString key = north->data(0, Qt::UserRole).toString();
    tree->setCurrentItem(north);
    manager.on_btnDeleteIdentity_clicked(); // the script answers No
    ASSERT_EQ(script.asked(Kind::Question).size(), 1);
    EXPECT_EQ(script.asked(Kind::Question).first().text,
              QStringLiteral("Really delete the identity \"/north/\"? This cannot be undone."));
    EXPECT_FALSE(TLKeyStorage::keyStorage().findIdentityByMD5(key).isNull());
    script.answer(Kind::Question, QStringLiteral("Delete Identity?"), int(QMessageBox::Yes));
    // Looked up again and not taken from `north`, since a refill of the tree replaces the nodes
    // and would leave the old pointer dangling. MatchRecursive is needed because the node lies
    // below the root.
    tree->setCurrentItem(
        tree->findItems(QStringLiteral("north"), Qt::MatchExactly | Qt::MatchRecursive).first());
    manager.on_btnDeleteIdentity_clicked();
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(key).isNull());
}
} // namespace

namespace
{
QTreeWidgetItem *nodeOfKey(QTreeWidget *tree, const QString &key)
{
    // The iterator visits nodes at every depth. Path nodes without an identity have an empty key,
    // so an empty `key` would match the first of those. The returned pointer is good only until
    // the tree is filled again.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == key)
            return *it;
    return nullptr;
}

// One very long path leaves every row's description in view: it elides, whole in its tool
// tip. A Cancel in the permission editor, or any refill, keeps the row the user selected, so
// the next action is on that identity.
TEST_F(ImportAuthorize, ManagerKeepsLongPathsNarrowAndTheSelectedRow)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result kari = authorizeAsEndUser();
    ASSERT_TRUE(kari.error.isEmpty()) << kari.error.toStdString();
    // The path is 15 + 300 + 6 = 321 characters long, and one segment alone is far wider than the
    // 760-pixel window. A column sized to its contents would push the descriptions out of view.
    const QString longPath = QStringLiteral("/newIdentities/%1/wellA").arg(QString(300, QLatin1Char('x')));
    TLIdentity deep =
        TLIdentity::create(TLIdentity::User, longPath, QStringLiteral("Per"), QStringLiteral("Nordal"),
                           QString(), QString(), QString(), QString(), false, QString());
    ASSERT_TRUE(deep.sign(TLKey_Private::generate()));
    ASSERT_TRUE(deep.save());

    wgtCertificateManager manager;
    manager.resize(760, 520);
    manager.show();
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // Column positions and the viewport width are settled only once the window has been shown and
    // laid out, so the measurements wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    // The description column starts in the tree's left half, for every row.
    EXPECT_LT(tree->header()->sectionPosition(1), tree->viewport()->width() / 2)
        << tree->header()->sectionPosition(1) << " of " << tree->viewport()->width();
    QTreeWidgetItem *deepNode = nodeOfKey(tree, deep.md5());
    ASSERT_TRUE(deepNode);
    EXPECT_EQ(deepNode->toolTip(0), longPath);
    // A path node's tool tip is the path up to that node. Taking the six characters of "/wellA"
    // off the 321 leaves the 315 of the parent.
    EXPECT_EQ(deepNode->parent()->toolTip(0), longPath.chopped(int(qstrlen("/wellA"))));
    const QRect described = tree->visualItemRect(deepNode);
    EXPECT_LT(tree->header()->sectionPosition(1), described.right());
    EXPECT_TRUE(saveImage(&manager, QStringLiteral("manager-long-path")));

    QTreeWidgetItem *kariNode = nodeOfKey(tree, kari.identity.md5());
    ASSERT_TRUE(kariNode);
    tree->setCurrentItem(kariNode);
    whileModal(
        &manager,
        [](QDialog *dialog) { dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click(); },
        QStringLiteral("Manage Permissions"));
    manager.on_btnChangePermissions_clicked();
    // Compares the key and not `kariNode`, because a refill makes new nodes. Keeping the selection
    // therefore means finding the row with the same identity again, not keeping the same item.
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(tree->currentItem()->data(0, Qt::UserRole).toString(), kari.identity.md5());
    EXPECT_TRUE(saveImage(&manager, QStringLiteral("manager-after-cancel")));
    // The next "Edit blockchain" opens Kari's chain.
    QString shown;
    whileModal(&manager, [&](QDialog *dialog) {
        // Only copies the text while the dialog exists. `shown` lives outside the lambda so that
        // it can be compared after the handler has returned.
        shown = dialog->findChild<QLabel *>(QStringLiteral("lblIdentity"))->text();
    });
    manager.on_btnEditBlockchain_clicked();
    EXPECT_EQ(shown, QStringLiteral("Blockchain for identity: Nordal/Rig 7/Kari Nordmann"));
    EXPECT_TRUE(script.asked(Kind::Critical).isEmpty())
        << script.asked(Kind::Critical).value(0).text.toStdString();

    // A path node without an identity stays selected through a refill too.
    deepNode = nodeOfKey(tree, deep.md5()); // the refills made new nodes
    ASSERT_TRUE(deepNode);
    // The parent has no key by which it could be found again. Its path has to serve instead, and
    // that is why the tool tip is compared below.
    tree->setCurrentItem(deepNode->parent());
    // Changing the filter refills the tree. "x" occurs in the long path, so the node remains in
    // the filtered tree and can be selected again.
    manager.findChild<QLineEdit *>(QStringLiteral("txtFilter"))->setText(QStringLiteral("x"));
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(tree->currentItem()->toolTip(0), longPath.chopped(int(qstrlen("/wellA"))));
    EXPECT_TRUE(tree->currentItem()->data(0, Qt::UserRole).toString().isEmpty());
}

// The stored chain of an authorized identity, one row per block; a key without a chain is
// reported and closes the form; Delete clears only the list.
TEST_F(ImportAuthorize, BlockChainEditorListsTheStoredBlocks)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();

    wgtTLBlockChainEditor editor(made.identity.md5());
    editor.resize(700, 300);
    editor.show();
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("lblIdentity"))->text(),
              QStringLiteral("Blockchain for identity: Nordal/Rig 7/Kari Nordmann"));
    auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const QTreeWidgetItem *row = tree->topLevelItem(0);
    // The columns are the block's index, its time, its type, the number of its elements, a
    // 16-character text and the signer. The signer appears by the authority's name, not as a key.
    EXPECT_EQ(row->text(0), QStringLiteral("0"));
    EXPECT_TRUE(row->text(1).endsWith(QStringLiteral(" UTC")));
    EXPECT_EQ(row->text(2), QStringLiteral("Grant"));
    EXPECT_EQ(row->text(3), QStringLiteral("2 elements"));
    EXPECT_EQ(row->text(4).size(), 16);
    EXPECT_EQ(row->text(5), authority.name());
    EXPECT_FALSE(buttonOf(&editor, "btnSaveToCloud")->isEnabled());
    EXPECT_TRUE(saveImage(&editor, QStringLiteral("block-chain-editor")));
    // Empties the list on the screen. The stored chain is read back below and must still have its
    // one block.
    buttonOf(&editor, "btnDelete")->click();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    TLBlockChain kept;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(made.identity.md5(), kept));
    EXPECT_EQ(kept.blocks().size(), 1);
    // Has to stand before the next editor is created, because that one raises a box already in its
    // constructor.
    EXPECT_TRUE(script.asked().isEmpty());

    wgtTLBlockChainEditor none(QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The box has been recorded by now, but the spy can still be attached here: the form emits
    // `closed` later from the event loop, which wait() serves.
    QSignalSpy closed(&none, &wgtTLBlockChainEditor::closed);
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().text, QStringLiteral("Failed to load blockchain!"));
    // With no identity to name, the title falls back to the MD5 that was asked for.
    EXPECT_EQ(none.findChild<QLabel *>(QStringLiteral("lblIdentity"))->text(),
              QStringLiteral("Blockchain for identity MD5 0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(closed.wait(5000));
}

// The authorization core refuses before anything is stored.
TEST_F(ImportAuthorize, AuthorizationCoreRefusals)
{
    // A request that would be accepted as it stands. Each case below changes a single field, so
    // the error can be put down to that field.
    IdentityAuthorization::Request base;
    base.authorityMD5 = authority.md5();
    base.path = request.velmorPath();
    base.name = request.name();
    base.publicKey = request.publicKey();
    // A user whose private key is held here, but no signing authority.
    const TLIdentity user = savedIdentity(QStringLiteral("Ola"), device);
    const struct {
        const char *what;
        // A function rather than a value, since the cases change different fields. One of the
        // lambdas refers to the local `user`, so the table must not outlive this test.
        std::function<void(IdentityAuthorization::Request &)> change;
        const char *error;
    } cases[] = {
        {"unknown authority", [](auto &r) { r.authorityMD5 = QStringLiteral("00"); },
         "No valid authority to sign with!"},
        {"a user is no authority", [&](auto &r) { r.authorityMD5 = user.md5(); },
         "No valid authority to sign with!"},
        {"relative path", [](auto &r) { r.path = QStringLiteral("north"); }, "Invalid Velmor path!"},
        {"no key of the requester", [](auto &r) { r.publicKey.clear(); },
         "Could not create digital identity!"},
        {"unknown type", [](auto &r) { r.type = 9; }, "Could not create digital identity!"},
    };
    // Counted after `user` was saved, so the figure already includes it and any later difference
    // comes from the refused requests.
    const int before = int(TLKeyStorage::keyStorage().identities().size());
    for (const auto &c : cases) {
        // Every case starts from a new copy of `base`, so the changes do not add up from one case
        // to the next.
        IdentityAuthorization::Request r = base;
        c.change(r);
        EXPECT_EQ(IdentityAuthorization::authorize(r).error, QString::fromUtf8(c.error)) << c.what;
    }
    EXPECT_EQ(TLKeyStorage::keyStorage().identities().size(), before);
}
} // namespace

namespace
{
// The permission editor shows what the identity holds through its chain, with the implied
// rows, adds a right once and never removes an implied row.
TEST_F(ImportAuthorize, PermissionEditorShowsTheChainsRightsAndEditsThemInMemory)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();

    // The editor gets only the MD5 and looks up the identity and its chain itself, so the rows
    // checked below come from the store.
    wgtTLManagePermissions editor(made.identity.md5());
    editor.resize(560, 480);
    editor.show();
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("lblName"))->text(), QStringLiteral("Kari Nordmann"));
    EXPECT_EQ(editor.findChild<QComboBox *>(QStringLiteral("cmbAuthority"))->count(), 1);
    auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_EQ(tree->topLevelItemCount(), 5); // endUser and its four implied rights
    EXPECT_TRUE(saveImage(&editor, QStringLiteral("manage-permissions")));

    // The same right is added twice. The second time the selection list may no longer offer it,
    // hence the check for an empty result where other tests assert, and the count must go from 5
    // to 6 once only.
    for (int i = 0; i < 2; ++i) {
        whileModal(&editor, [](QDialog *select) {
            auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            const QList<QTreeWidgetItem *> rows =
                list->findItems(QStringLiteral("diagnostics"), Qt::MatchExactly);
            if (!rows.isEmpty())
                list->itemDoubleClicked(rows.first(), 0);
        });
        buttonOf(&editor, "btnAddPermission")->click();
    }
    EXPECT_EQ(tree->topLevelItemCount(), 6);
    // Selects the implied rows and clears the others, so that the Remove click applies to nothing
    // else. The unchanged count of 6 shows that implied rows stay.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setSelected(tree->topLevelItem(i)->text(1) == QLatin1String("<implied>"));
    buttonOf(&editor, "btnRemovePermission")->click();
    EXPECT_EQ(tree->topLevelItemCount(), 6);
    // Nothing has been applied yet: the new right is in the editor's own identity, which is what
    // Apply would take as its starting point.
    EXPECT_TRUE(editor.identity().permissions().hasPermission(QStringLiteral("diagnostics")));

    // An unknown MD5 gives an empty editor without a box, unlike the block chain editor, which
    // reports it.
    wgtTLManagePermissions missing(QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(missing.findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->topLevelItemCount(), 0);
    EXPECT_TRUE(script.asked().isEmpty());
}
} // namespace

namespace
{
QStringList heldNames(const QString &md5)
{
    // Keeps the order of heldRights(), which the callers' comparisons depend on: the earlier grant
    // comes first. Implied rights are not among them, so an identity granted "endUser" lists just
    // that one name.
    QStringList names;
    for (const TLPermission &right : IdentityAuthorization::heldRights(md5))
        names << right.name();
    return names;
}

// Grants the right through the authorize form of the stored identity.
void addRightInForm(wgtTLAuthorizeUser &form, const QString &right)
{
    // Registered before the click below, which opens the selection dialog. If the right is not
    // offered exactly once, the assertion leaves only this lambda and the caller's later checks
    // fail as well.
    whileModal(&form, [right](QDialog *select) {
        auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        const QList<QTreeWidgetItem *> rows = list->findItems(right, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1);
        list->itemDoubleClicked(rows.first(), 0);
    });
    buttonOf(&form, "btnAddPermission")->click();
}

// Authorizing an identity again adds the new right to the chain it holds; the earlier grants
// stay, and are replaced only when the authorizer ticks the choice to replace them.
TEST_F(ImportAuthorize, ReauthorizingKeepsEarlierGrantsUnlessReplaced)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString md5 = made.identity.md5();
    ASSERT_EQ(heldNames(md5), QStringList{QStringLiteral("endUser")});

    // Built from the stored, already authorized identity and not from the request, so that the
    // form has earlier grants to show and to keep.
    wgtTLAuthorizeUser form(made.identity.serialize());
    form.resize(560, 720);
    form.show();
    auto *held = form.findChild<QLabel *>(QStringLiteral("lblHeldPermissions"));
    auto *replace = form.findChild<QCheckBox *>(QStringLiteral("chkReplacePermissions"));
    ASSERT_TRUE(held && replace);
    EXPECT_EQ(held->text(), QStringLiteral("Holds now: endUser"));
    EXPECT_TRUE(replace->isVisible());
    // Unticked from the start, so keeping the earlier grants is what happens unless the user
    // decides otherwise.
    EXPECT_FALSE(replace->isChecked());

    addRightInForm(form, QStringLiteral("diagnostics"));
    EXPECT_TRUE(saveImage(&form, QStringLiteral("authorize-again")));
    buttonOf(&form, "btnAuthorize")->click();
    ASSERT_EQ(script.asked(Kind::Information).size(), 1);
    reload();
    TLBlockChain chain;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
    // The second authorization is appended as a block of its own and the first block stays, so the
    // rights held are the sum of both: "endUser" and "diagnostics".
    EXPECT_EQ(chain.blocks().size(), 2);
    EXPECT_EQ(heldNames(md5), (QStringList{QStringLiteral("endUser"), QStringLiteral("diagnostics")}));
    // The label belongs to the form that is still open, so it has to be refreshed after a
    // successful authorization and not only when the form is built.
    EXPECT_EQ(held->text(), QStringLiteral("Holds now: endUser, diagnostics"));

    // Told to replace: the new grant supersedes the earlier ones, which stay in the chain.
    replace->setChecked(true);
    // The same form added "diagnostics" before, yet only "viewData" is held at the end. The
    // expectation therefore also requires that the form does not carry the earlier choice over
    // into the new grant.
    addRightInForm(form, QStringLiteral("viewData"));
    buttonOf(&form, "btnAuthorize")->click();
    ASSERT_EQ(script.asked(Kind::Information).size(), 2);
    reload();
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
    ASSERT_EQ(chain.blocks().size(), 3);
    // Replacing removes nothing from the chain, which grows to three blocks. The last one is
    // marked as superseding, and the rights held are then counted from it, leaving "viewData"
    // alone.
    EXPECT_TRUE(chain.blocks().last().supersedes());
    EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("viewData")});
    EXPECT_TRUE(script.asked(Kind::Critical).isEmpty());
}

// A look-alike authority (same name, its key held here, but signed by nobody trusted) is never
// offered, never signs, and its identity never replaces a trusted one; the offered authority
// shows its key's fingerprint.
TEST_F(ImportAuthorize, OnlyTrustedAuthoritiesSignAndTrustedIdentitiesStay)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();

    const TLKey_Private fakeKey = TLKey_Private::generate();
    TLIdentity fake =
        TLIdentity::create(TLIdentity::SigningAuthority, QStringLiteral("/TestAuthority2"), authority.name(),
                           authority.organisation(), authority.group(), {}, {}, {}, false, {});
    // The key is set before signing, so the identity's own key and its signer's key are the same
    // and it verifies by itself.
    fake.setPublicKey(fakeKey.publicKey());
    fake.permissions().addChildPermission(QStringLiteral("authorizeUsers"), QString());
    ASSERT_TRUE(fake.sign(fakeKey));
    ASSERT_TRUE(fake.save());
    ASSERT_TRUE(
        TLKeyStorage::keyStorage().storeSignPair(TLSignPair(QStringLiteral("authority"), QStringLiteral("pc"),
                                                            QStringLiteral("u"), fakeKey.publicKey()),
                                                 fakeKey));
    // These three checks pin down the setting: the private key is held, the signature is valid,
    // and only trust is missing. A refusal below can then have no other cause.
    ASSERT_TRUE(TLKeyStorage::keyStorage().findSignPairByPublicKey(fake.publicKey()).hasPrivateKey());
    ASSERT_TRUE(fake.verify());
    ASSERT_FALSE(fake.trusted());

    QStringList listed;
    for (const TLIdentity &identity : IdentityAuthorization::authorities())
        listed << identity.md5();
    EXPECT_EQ(listed, QStringList{authority.md5()});
    wgtTLAuthorizeUser form(made.identity.serialize());
    auto *authorities = form.findChild<QComboBox *>(QStringLiteral("cmbAuthority"));
    ASSERT_EQ(authorities->count(), 1);
    // Name, organisation and group are the same for both authorities, so the fingerprint at the
    // end of the text is the only part that tells them apart.
    EXPECT_EQ(authorities->itemText(0),
              QStringLiteral("%1 : %2 : %3 (key %4)")
                  .arg(authority.name(), authority.organisation(), authority.group(),
                       IdentityAuthorization::fingerprint(authority.publicKey())));
    EXPECT_NE(IdentityAuthorization::fingerprint(authority.publicKey()),
              IdentityAuthorization::fingerprint(fake.publicKey()));
    EXPECT_EQ(IdentityAuthorization::fingerprint(authority.publicKey()).size(), 19);

    IdentityAuthorization::Request grant;
    grant.authorityMD5 = fake.md5();
    grant.path = request.velmorPath();
    grant.name = request.name();
    grant.publicKey = request.publicKey();
    // Names the identity to be replaced. The request must fail because of its signer before this
    // field has any effect.
    grant.previousMD5 = made.identity.md5();
    EXPECT_EQ(IdentityAuthorization::authorize(grant).error,
              QStringLiteral("No valid authority to sign with!"));

    // Even a result signed by the look-alike outside the checks does not replace the trusted one.
    TLIdentity forged = made.identity;
    // Replaces the authority's signature on a copy of the trusted identity. The MD5 stays that of
    // the original, so storing the copy would overwrite it.
    ASSERT_TRUE(forged.sign(fakeKey));
    TLBlock block(QByteArray(), TLBlock::Grant, 1, {TLBlockElement(forged)});
    ASSERT_TRUE(block.sign(fakeKey));
    // Put together by hand to go round authorize(), so store() has to judge the signer itself. It
    // returns an error text, and a non-empty one means that it refused.
    IdentityAuthorization::Result result;
    result.identity = forged;
    result.block = block;
    EXPECT_FALSE(IdentityAuthorization::store(result, QString()).isEmpty());
    reload();
    const TLIdentity kept = TLKeyStorage::keyStorage().findIdentityByMD5(made.identity.md5());
    EXPECT_TRUE(kept.trusted());
    EXPECT_EQ(heldNames(made.identity.md5()), QStringList{QStringLiteral("endUser")});
}
} // namespace

#include "IdentityInUse.h"

namespace
{
// The line naming the identity in use says why rights are missing: none chosen, not signed by a
// trusted authority, or its chain of grants rejected as damaged.
TEST_F(ImportAuthorize, IdentityInUseSaysWhyRightsAreMissing)
{
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString who = QStringLiteral("Identity in use: Kari Nordmann : Nordal : Rig 7");
    // A null identity stands for none chosen and gets a sentence of its own in place of empty name
    // fields.
    EXPECT_EQ(IdentityInUse::describe(TLIdentity()),
              QStringLiteral("No identity in use: no permissions are granted."));
    EXPECT_EQ(IdentityInUse::describe(made.identity), who + QStringLiteral(" (READY)"));
    // The authorized version of this identity is in the store, yet the line says pending: the
    // description goes by the signer of the identity passed in. Only the beginning is compared
    // because an explanation follows.
    EXPECT_TRUE(IdentityInUse::describe(request).startsWith(
        who + QStringLiteral(" (PENDING): no trusted authority")));
    TLIdentity broken = made.identity;
    // Changing the key after signing leaves a signature that no longer fits the contents, and this
    // is reported as not valid rather than pending.
    broken.setPublicKey(TLKey_Private::generate().publicKey());
    EXPECT_TRUE(IdentityInUse::describe(broken).startsWith(
        QStringLiteral("Identity in use: Kari Nordmann : Nordal : Rig 7 (NOT VALID)")));

    // One byte of the stored chain changed: the chain is rejected and the line says so.
    QFile chain(folder.filePath(QStringLiteral("store/chains/%1.chain").arg(made.identity.md5())));
    ASSERT_TRUE(chain.open(QIODevice::ReadWrite));
    QByteArray bytes = chain.readAll();
    // XOR with 1 flips the lowest bit, so the byte is certain to change, for example 0x40 to 0x41,
    // while the file keeps its length.
    bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x01);
    // Reading left the position at the end of the file. Without going back, the write would append
    // a second copy instead of replacing the bytes.
    ASSERT_TRUE(chain.seek(0));
    ASSERT_EQ(chain.write(bytes), bytes.size());
    // Closing flushes the buffered bytes, which has to happen before reload() reads the file
    // again.
    chain.close();
    reload();
    // The identity still counts as READY because its own file and signature are untouched. Only
    // the separate chain file is rejected, and with it the rights it granted.
    EXPECT_TRUE(IdentityInUse::describe(made.identity)
                    .startsWith(who + QStringLiteral(
                                          " (READY): its stored chain of granted permissions was rejected")));
}
} // namespace

namespace
{
// Every label that shows a text taken from an identity shows it as plain text: a requester's
// markup never renders (and so cannot fake lines such as the status).
TEST_F(ImportAuthorize, IdentityTextsFromOthersArePlainText)
{
    UserPrompt::Script script;
    const QString markup = QStringLiteral("<font color=red size=7>PENDING</font>");
    // Replaces the fixture's request, because both the clipboard payload and the grant below are
    // taken from it.
    request = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/666"), markup, markup,
                                 markup, markup, QString(), QString(), false, QString());
    ASSERT_TRUE(request.sign(requester));
    IdentityAuthorization::Request grant;
    grant.authorityMD5 = authority.md5();
    grant.path = request.velmorPath();
    grant.name = grant.organisation = grant.group = grant.notes = markup;
    grant.publicKey = request.publicKey();
    // The markup also goes into the permission's description, so texts carried by the block are
    // covered as well as those of the identity.
    grant.grants = {TLPermission(QStringLiteral("endUser"), markup)};
    const IdentityAuthorization::Result made = IdentityAuthorization::authorize(grant);
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();

    wgtTLImportQR import;
    import.resize(520, 560);
    QGuiApplication::clipboard()->setImage(qrencodePicture(RequestPayload::make(request)));
    import.clipboardChanged();
    // text() returns the source string whether or not the label renders it, so this shows only
    // that the markup arrived. How it is displayed is decided by textFormat(), checked below.
    ASSERT_TRUE(labelText(&import, "lblName").contains(markup));
    EXPECT_TRUE(saveImage(&import, QStringLiteral("import-markup-is-plain")));
    wgtTLAuthorizeUser authorize(made.identity.serialize());
    wgtTLManagePermissions permissions(made.identity.md5());
    wgtTLBlockChainEditor chain(made.identity.md5());
    const QList<QWidget *> forms{&import, &authorize, &permissions, &chain};
    int shown = 0;
    for (QWidget *form : forms) {
        // Picks the labels by their content and not by name, so a label added to one of these
        // forms later is covered as soon as it shows such a text.
        for (const QLabel *label : form->findChildren<QLabel *>()) {
            if (!label->text().contains(QStringLiteral("<font")))
                continue;
            // Counts the labels that were really checked. The minimum of 8 at the end keeps the
            // test from passing when the forms show no identity text at all.
            ++shown;
            // QLabel's default format renders a text that looks like markup, so each of these
            // labels has to be set to plain text explicitly.
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << form->objectName().toStdString() << " " << label->objectName().toStdString();
        }
    }
    EXPECT_GE(shown, 8);
}
} // namespace

namespace
{
// Deleting an identity whose file cannot be removed says so and keeps it listed; the manager
// refuses every action while the identity in use may not authorize users.
TEST_F(ImportAuthorize, DeleteThatLeavesTheFileIsAFailureAndActionsNeedTheRight)
{
    UserPrompt::Script script;
    const TLIdentity kept = savedIdentity(QStringLiteral("Stays"), TLKey_Private::generate());
    // A folder in place of its file: unlink fails.
    const QString file = folder.filePath(QStringLiteral("store/identities/%1.identity").arg(kept.md5()));
    ASSERT_TRUE(QFile::remove(file));
    // The subfolder makes the folder non-empty, so removing it as an empty folder would fail too.
    // Unlike file permissions, this also holds when the test runs as root.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
    // The store has not been reloaded since the file was replaced, so the identity is still listed
    // and can be selected for deletion.
    wgtCertificateManager manager;
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    const QList<QTreeWidgetItem *> rows =
        tree->findItems(QStringLiteral("Stays"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(rows.size(), 1);
    tree->setCurrentItem(rows.first());
    script.answer(Kind::Question, QStringLiteral("Delete Identity?"), int(QMessageBox::Yes));
    manager.on_btnDeleteIdentity_clicked();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Delete Failed"));
    // The store must not forget an identity whose file it could not remove, or the list would
    // claim a deletion that did not happen.
    EXPECT_FALSE(TLKeyStorage::keyStorage().findIdentityByMD5(kept.md5()).isNull());
    EXPECT_EQ(tree->findItems(QStringLiteral("Stays"), Qt::MatchExactly | Qt::MatchRecursive).size(), 1);

    // Another identity in use, without the right: nothing is asked or done.
    TLCloudEngine::engine().setIdentity(request);
    tree->setCurrentItem(
        tree->findItems(QStringLiteral("Stays"), Qt::MatchExactly | Qt::MatchRecursive).first());
    manager.on_btnDeleteIdentity_clicked();
    manager.on_btnAuthUser_clicked();
    // Still the one question from the first deletion: the permission check comes before the
    // confirmation. The two refused actions add one critical box each to the earlier one, which
    // makes three.
    EXPECT_EQ(script.asked(Kind::Question).size(), 1);
    ASSERT_EQ(script.asked(Kind::Critical).size(), 3);
    EXPECT_EQ(script.asked(Kind::Critical).last().title, QStringLiteral("No Permission"));
}
} // namespace

#include "FakeCloud.h"

namespace
{
// "APPLY CHANGES" grants exactly the edited rights, replacing what the identity held: stored
// here at once without a cloud server; with one, sent as AddBlock first and stored only when
// the server confirms, a refusal shown in the server's words.
TEST_F(ImportAuthorize, PermissionEditorAppliesTheChangeLocallyAndThroughTheCloud)
{
    const IdentityAuthorization::Result made = authorizeAsEndUser();
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString md5 = made.identity.md5();
    // Adds one right and removes another in the open editor without applying. `add` is captured by
    // copy for the dialog step, and setSelected() runs on every row so that an earlier selection
    // does not take part in the removal.
    const auto edit = [](wgtTLManagePermissions &editor, const QString &add, const QString &remove) {
        whileModal(&editor, [add](QDialog *select) {
            auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            const QList<QTreeWidgetItem *> rows = list->findItems(add, Qt::MatchExactly);
            ASSERT_EQ(rows.size(), 1);
            list->itemDoubleClicked(rows.first(), 0);
        });
        buttonOf(&editor, "btnAddPermission")->click();
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setSelected(tree->topLevelItem(i)->text(0) == remove);
        buttonOf(&editor, "btnRemovePermission")->click();
    };
    {
        // Each half has its own script, so its counts start at zero and the second half does not
        // find the success box of the first.
        UserPrompt::Script script;
        wgtTLManagePermissions editor(md5);
        edit(editor, QStringLiteral("diagnostics"), QStringLiteral("endUser"));
        buttonOf(&editor, "btnApply")->click();
        ASSERT_EQ(script.asked(Kind::Information).size(), 1);
        EXPECT_EQ(script.asked(Kind::Information).first().title, QStringLiteral("SUCCESS!"));
        EXPECT_EQ(script.asked(Kind::Information).first().text,
                  QStringLiteral("Successfully changed permissions for user Kari Nordmann"));
        reload();
        // "endUser" is gone although it was only taken off the editor's list, so applying replaces
        // the held rights as a whole and does not just add the new one.
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("diagnostics")});
    }
    {
        FakeCloud cloud;
        // The replies are used in this order, one for each Apply. Both have status 200, so the
        // form has to tell refusal from success by the body and not by the HTTP status.
        cloud.start({FakeCloud::reply(200, "chain locked"), FakeCloud::reply(200, "SUCCESS")});
        UserPrompt::Script script;
        wgtTLManagePermissions editor(md5);
        edit(editor, QStringLiteral("viewData"), QStringLiteral("diagnostics"));
        buttonOf(&editor, "btnApply")->click();
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Critical).isEmpty(); }));
        EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Failed!"));
        EXPECT_EQ(script.asked(Kind::Critical).first().text,
                  QStringLiteral("Failed to store blockchain: error chain locked"));
        // Still the rights from the first half: the refused change must not have been stored
        // locally before the server answered.
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("diagnostics")});

        // Applied again without editing, so the editor has to keep the pending changes after a
        // refusal.
        buttonOf(&editor, "btnApply")->click();
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Information).isEmpty(); }));
        EXPECT_EQ(script.asked(Kind::Information).first().text,
                  QStringLiteral("Successfully changed permissions for user Kari Nordmann"));
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("viewData")});
        const QList<QJsonObject> requests = cloud.requests();
        // One request for each click. A third would mean that the form repeats a refused request
        // by itself.
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests.last().value(QStringLiteral("query")).toString(), QStringLiteral("a=AddBlock"));
        EXPECT_EQ(FakeCloud::field(requests.last(), QStringLiteral("md5")), md5);
        // The block travels as base64 text in the request. It is decoded here to check what the
        // server would receive: a valid signature, the right subject and the authority as signer.
        const TLBlock sent = TLBlock::deserialize(
            QByteArray::fromBase64(FakeCloud::field(requests.last(), QStringLiteral("block")).toLatin1()));
        ASSERT_FALSE(sent.isNull());
        EXPECT_TRUE(sent.verify());
        EXPECT_EQ(sent.subject().md5(), md5);
        EXPECT_EQ(sent.signerKey(), authority.publicKey());
        EXPECT_TRUE(saveImage(&editor, QStringLiteral("manage-permissions-applied")));
    }
}
} // namespace

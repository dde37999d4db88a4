// Creating a user identity and its request picture in the selection form, offscreen, with
// the details dialog filled in and its boxes scripted.
#include "IdentityRequestPicture.h"
#include "IdentityStore.h"
#include "IdentityValueLabel.h"
#include "Jab.h"
#include "ModalSteps.h"
#include "NewUserIdentity.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "dlgEditLocalUser.h"
#include "wgtTLImportQR.h"
#include "wgtTLSelectIdentity.h"

#include <QtCore/QDirIterator>
#include <QtCore/QRandomGenerator>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Finds the inputs by object name, so renaming a widget in the dialog makes findChild return null
// and the test crash here. The password goes into both password fields, so the confirmation
// matches; txtGroup is left as the dialog set it.
void fillDetails(QDialog *dialog, const QString &name, const QString &email, const QString &password)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(name);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtCompany"))->setText(QStringLiteral("Nordal"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtEmail"))->setText(email);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPhone"))->setText(QStringLiteral("+47 555 0100"));
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("pteMemo"))
        ->setPlainText(QStringLiteral("Rig 7, night crew"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPass"))->setText(password);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPassConf"))->setText(password);
}

// Adds nothing to DeviceIdentityStore; the derived name gives these tests a suite of their own.
class RequestPicture : public DeviceIdentityStore
{
};

// A new identity is a stored request of this computer's key under a random
// "/newIdentities/<n>" path; its picture's code reads back to its stored form.
TEST_F(RequestPicture, CreateStoresAPendingRequestWhosePictureReadsBack)
{
    // Declared before the form so that it is destroyed after it and is there for prompts raised
    // during the form's whole life.
    UserPrompt::Script script;
    wgtTLSelectIdentity form;
    form.show();
    QSignalSpy closed(&form, &wgtTLSelectIdentity::closed);
    EXPECT_TRUE(form.findChild<QPushButton *>(QStringLiteral("btnTestImage"))->isVisibleTo(&form));
    // The steps have to be queued before on_btnCreate_clicked(), because that call does not return
    // until the details dialog has closed. They run from the dialog's own modal loop.
    whileModal(&form, [](QDialog *dialog) {
        fillDetails(dialog, QStringLiteral("Kari Nordmann"), QStringLiteral("kari@example.com"),
                    QStringLiteral("s3cret-pass"));
        // The slot is called by name because the steps see a plain QDialog. If the name no longer
        // matched, the dialog would stay open, whileModal would reject it and the identity checked
        // below would be null.
        QMetaObject::invokeMethod(dialog, "on_buttonBox_accepted");
    });
    form.on_btnCreate_clicked();
    EXPECT_TRUE(script.asked().isEmpty());
    EXPECT_EQ(closed.count(), 1);

    const TLIdentity current = TLCloudEngine::engine().identity();
    ASSERT_FALSE(current.isNull());
    EXPECT_EQ(current.name(), QStringLiteral("Kari Nordmann"));
    EXPECT_TRUE(current.velmorPath().startsWith(QStringLiteral("/newIdentities/")));
    // The typed password must not travel in the request, not even as a hash.
    EXPECT_TRUE(current.passwordMD5().isEmpty());
    // The signature made with this computer's key verifies, yet the identity is not trusted: that
    // pair of results is what the list further down shows as PENDING.
    EXPECT_TRUE(current.verify());
    EXPECT_FALSE(current.trusted());
    EXPECT_EQ(current.publicKey(), device.publicKey());
    reload();
    EXPECT_FALSE(TLKeyStorage::keyStorage().findIdentityByMD5(current.md5()).isNull());
    // Searches the files below the store's folder, subdirectories included, for the typed password
    // as plain bytes, so writing it out unchanged in a settings or identity file fails the test.
    QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("s3cret-pass")) << file.fileName().toStdString();
    }

    form.fillList();
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Kari Nordmann : Nordal : (PENDING)"));
    // Filled from inside the dialog's steps and kept here, since the label is read while the
    // dialog is open and the decoding happens after it has closed.
    QImage shown;
    whileModal(&form, [&](QDialog *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Identity Request"));
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("lblRequestPicture"));
        // A failed ASSERT leaves just this lambda, not the test. whileModal then rejects the open
        // dialog, the click handler returns, and the null check on shown ends the test.
        ASSERT_TRUE(label);
        shown = label->pixmap().toImage();
        // The window fits its screen and offers Save and Close.
        const QRect screen = dialog->screen()->availableGeometry();
        EXPECT_LE(dialog->width(), screen.width());
        EXPECT_LE(dialog->height(), screen.height());
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("btnSave"));
        auto *close = dialog->findChild<QPushButton *>(QStringLiteral("btnClose"));
        ASSERT_TRUE(save && close);
        saveImage(dialog, QStringLiteral("identity-request"));
        // The answer must be in place before the click, which asks for the file name at once. The
        // path is given without a suffix, and the picture is read back below as request.png, so
        // saving has to add the suffix.
        script.answer(UserPrompt::Kind::SaveFile, QString(), folder.filePath(QStringLiteral("request")));
        save->click();
        close->click();
    });
    form.on_btnTestImage_clicked();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(decodeJabFromQImage(shown), current.serialize());
    // Saved as the PNG the user hands on: it holds the same code.
    EXPECT_EQ(decodeJabFromQImage(QImage(folder.filePath(QStringLiteral("request.png")))),
              current.serialize());
    // The code must also survive smooth resampling, which blurs the edges between modules. The 480
    // by 640 box has the page's three by four shape, and comparing the md5 shows that the decoded
    // bytes still make the same identity.
    EXPECT_EQ(TLIdentity::deserialize(
                  decodeJabFromQImage(shown.scaled(480, 640, Qt::KeepAspectRatio, Qt::SmoothTransformation)))
                  .md5(),
              current.md5());
}

// The cancelled dialog comes first, while no identity has been set, so a null identity afterwards
// shows that nothing was made. The second half then creates one and would hide such a mistake if
// the order were swapped.
TEST_F(RequestPicture, CancelledDetailsMakeNothingAndAKeylessPairGivesAnUnstoredIdentity)
{
    UserPrompt::Script script;
    wgtTLSelectIdentity form;
    whileModal(&form, [](QDialog *dialog) { dialog->reject(); });
    form.on_btnCreate_clicked();
    EXPECT_TRUE(TLCloudEngine::engine().identity().isNull());

    // The pair's private key gone: the identity is used unsigned and announced, not stored.
    QDir(folder.filePath(QStringLiteral("store/signpairs"))).removeRecursively();
    // Counted after the key pair is removed and just before the creation, so an equal count at the
    // end shows that the new identity was not stored.
    const int before = int(TLKeyStorage::keyStorage().identities().size());
    whileModal(&form, [](QDialog *dialog) {
        fillDetails(dialog, QStringLiteral("Per"), QString(), QStringLiteral("another-pass"));
        QMetaObject::invokeMethod(dialog, "on_buttonBox_accepted");
    });
    form.on_btnCreate_clicked();
    // An ASSERT, because first() on the next lines may not be called on an empty list.
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    EXPECT_EQ(script.asked(Kind::Warning).first().title, QStringLiteral("Identity Not Stored"));
    EXPECT_EQ(
        script.asked(Kind::Warning).first().text,
        QStringLiteral("No signing key is available: this identity lasts only until the program ends."));
    EXPECT_EQ(TLCloudEngine::engine().identity().name(), QStringLiteral("Per"));
    // An empty signature sets this identity apart from a stored request, which verifies against
    // the computer's key.
    EXPECT_TRUE(TLCloudEngine::engine().identity().signature().isEmpty());
    EXPECT_EQ(TLKeyStorage::keyStorage().identities().size(), before);
}

// A request too large for one code is announced; no picture is shown.
TEST_F(RequestPicture, ARequestBeyondOneCodeIsAnnounced)
{
    UserPrompt::Script script;
    // Built, signed and saved directly instead of through NewUserIdentity, whose requests are held
    // to MaxRequestBytes in the round trips below. The 3000 characters go into the notes, which
    // alone make it too large for one code.
    TLIdentity large = TLIdentity::create(
        TLIdentity::User, QStringLiteral("/newIdentities/9"), QStringLiteral("Big"), QStringLiteral("Nordal"),
        QString(), QString(3000, QLatin1Char('n')), QString(), QString(), false, QString());
    ASSERT_TRUE(large.sign(device));
    ASSERT_TRUE(large.save());
    wgtTLSelectIdentity form;
    // No whileModal is queued: the refusal must come before a picture dialog opens, or this call
    // would wait in that dialog's loop.
    form.on_btnTestImage_clicked();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Image Code Failed"));
    EXPECT_EQ(script.asked(Kind::Critical).first().text,
              QStringLiteral("The identity request does not fit one image code."));
    EXPECT_TRUE(form.findChildren<QDialog *>().isEmpty());
}

// The details dialog refuses in its order and keeps what was typed.
TEST_F(RequestPicture, DetailsDialogRefusesInOrderAndKeepsTheInput)
{
    UserPrompt::Script script;
    dlgEditLocalUser dialog(QStringLiteral("kari"), QString(), QString(), QString(), QString(), QString(),
                            QString(), false);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("User Digital Identity"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblUser"))->text(),
              QStringLiteral("System user name: kari"));
    // Two rules are broken together, a five-character password and a quote in the group, and the
    // length must be the one reported.
    dialog.findChild<QLineEdit *>(QStringLiteral("txtPass"))->setText(QStringLiteral("abcde"));
    dialog.findChild<QLineEdit *>(QStringLiteral("txtGroup"))->setText(QStringLiteral("a\"b"));
    dialog.on_buttonBox_accepted();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).last().title, QStringLiteral("Password Too Short"));
    // The dialog is never executed, so its result starts as Rejected; a slot that accepted the
    // input would have changed it to Accepted.
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("txtGroup"))->text(), QStringLiteral("a\"b"));
    EXPECT_TRUE(dialog.fullName().isEmpty());
    // The dialog has not been shown, so it is given its preferred size before its image is taken.
    dialog.resize(dialog.sizeHint());
    EXPECT_TRUE(saveImage(&dialog, QStringLiteral("local-user-details")));
}

// A request of a given size, or with a name of a given length, made on this computer.
struct RoundTripCase {
    // Becomes the test's name, so it must be unique among the rows and hold nothing but letters,
    // digits and underscores.
    const char *label;
    // A row sets either this or nameLength. If both were set, nameLength would decide the name,
    // and the size check after creation would still compare against this.
    int bytes;      // the signed request's size, or 0
    int nameLength; // the name's length, or 0
};

// DeviceIdentityStore brings the test fixture and WithParamInterface brings GetParam(), the two
// halves TEST_P needs.
class RequestRoundTrip : public DeviceIdentityStore, public ::testing::WithParamInterface<RoundTripCase>
{
};

// Every request creation accepts is read back from the picture file the user saves: made here,
// shown, saved, then opened with "Browse for image" on a desktop that does not hold it.
TEST_P(RequestRoundTrip, TheSavedPictureImportsTheWholeRequest)
{
    const RoundTripCase &c = GetParam();
    UserPrompt::Script script;
    // Letters and spaces in no pattern, as a name of that length might be.
    QRandomGenerator random(quint32(c.bytes + c.nameLength));
    // The generator is seeded with the row's own numbers, for instance 1501 + 0, so a row gets the
    // same text on each run and a failure can be repeated. bounded() stays below the 53 letters,
    // so the index is within the string.
    const auto text = [&random](int length) {
        static const QString letters =
            QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        QString made;
        for (int i = 0; i < length; ++i)
            made.append(letters.at(int(random.bounded(quint32(letters.size())))));
        return made;
    };
    NewUserIdentity::Fields fields;
    fields.company = QStringLiteral("Nordal");
    fields.group = QStringLiteral("Rig 7");
    fields.notes = QStringLiteral("night crew");
    fields.email = QStringLiteral("kari@example.com");
    fields.phone = QStringLiteral("+47 555 0100");
    if (c.nameLength > 0) {
        fields.name = text(c.nameLength);
    } else {
        // Measures the request with an empty name and fills the rest with letters: if the bare
        // request took 400 bytes, a row of 1501 would get a name of 1101. This needs one byte per
        // letter, which the unaccented alphabet gives, and the assertion confirms the sum.
        const int bare = NewUserIdentity::requestBytes(fields);
        fields.name = text(c.bytes - bare);
        ASSERT_EQ(NewUserIdentity::requestBytes(fields), c.bytes);
    }
    // Matters most for the row given by name length, whose total size is not stated: it has to be
    // a request that creation accepts.
    ASSERT_LE(NewUserIdentity::requestBytes(fields), NewUserIdentity::MaxRequestBytes);
    // The longest path a random one can be, as creation reckons.
    fields.path = QStringLiteral("/newIdentities/-9223372036854775808");
    QString error;
    const TLIdentity made = NewUserIdentity::createRequest(fields, &error);
    ASSERT_FALSE(made.isNull()) << error.toStdString();
    if (c.bytes > 0) {
        // Exact equality depends on the long path set above. With "/newIdentities/9" the path
        // would be 19 characters shorter and the request smaller than requestBytes() reckoned.
        EXPECT_EQ(int(made.serialize().size()), c.bytes);
    }

    // Shown and saved from the selection form.
    wgtTLSelectIdentity form;
    form.fillList();
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    const QString file = folder.filePath(QStringLiteral("request.png"));
    // Picks the row by the md5 held in its UserRole data, not by its position or its text. The
    // assertion below confirms the selection before the picture is asked for.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toString() == made.md5())
            list->setCurrentItem(list->topLevelItem(i));
    ASSERT_EQ(list->currentItem()->data(0, Qt::UserRole).toString(), made.md5());
    whileModal(&form, [&](QDialog *dialog) {
        // Here the name already ends in .png, and the file must appear under exactly that name,
        // without a second suffix.
        script.answer(Kind::SaveFile, QString(), file);
        dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        dialog->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
    });
    form.on_btnTestImage_clicked();
    ASSERT_TRUE(QFile::exists(file));

    // The other desktop's store does not hold it.
    ASSERT_TRUE(TLKeyStorage::keyStorage().removeIdentity(made.md5()));
    wgtTLImportQR import;
    import.resize(520, 420);
    import.show();
    // Queued before the browse button is clicked, because the click asks for the file straight
    // away.
    script.answer(Kind::OpenFile, QString(), file);
    import.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    EXPECT_TRUE(script.asked(Kind::Critical).isEmpty())
        << script.asked(Kind::Critical).value(0).title.toStdString();
    // The label must report the whole name, however little of it fits in a window 520 pixels wide;
    // the longest names here run to well over a thousand letters.
    EXPECT_EQ(import.findChild<IdentityValueLabel *>(QStringLiteral("lblName"))->text(),
              QStringLiteral("Name: %1").arg(fields.name));
    EXPECT_EQ(import.findChild<QLabel *>(QStringLiteral("lblExtra"))->text(),
              QStringLiteral("<b>PENDING AUTHORIZATION SIGNATURE</b>"));
    saveImage(&import, QStringLiteral("round-trip-%1").arg(QLatin1String(c.label)));
    import.findChild<QPushButton *>(QStringLiteral("btnImport"))->click();
    // Comparing the serialized forms covers the whole request, signature included, where the label
    // above covers just the name.
    EXPECT_EQ(TLKeyStorage::keyStorage().findIdentityByMD5(made.md5()).serialize(), made.serialize());
}

// The last row takes its size from MaxRequestBytes, so it follows the limit when that changes;
// lowering the limit below 2301 would make the fixed row of that size fail its assertion. The
// lambda turns the label into the test name's ending, such as Bytes1501.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RequestRoundTrip,
    ::testing::Values(RoundTripCase{"Bytes1501", 1501, 0}, RoundTripCase{"Bytes1700", 1700, 0},
                      RoundTripCase{"NameOf1890", 0, 1890}, RoundTripCase{"Bytes2100", 2100, 0},
                      RoundTripCase{"Bytes2301", 2301, 0},
                      RoundTripCase{"Largest", NewUserIdentity::MaxRequestBytes, 0}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.label); });

TEST(RequestPictureGeometry, CodeOfFiftyGivesAPageOfThreeByFour)
{
    // At four pixels a module, 50 modules take 200 pixels. A margin of 50 on both sides gives a
    // width of 300, and three by four makes the height 400, leaving 100 above and below the code.
    const IdentityRequestPicture::Geometry g = IdentityRequestPicture::geometry(QSize(50, 50));
    EXPECT_EQ(g.width, 300);
    EXPECT_EQ(g.height, 400);
    // QRect built from two points includes both, so 50 to 249 and 100 to 299 are 200 pixels each.
    EXPECT_EQ(g.code, QRect(QPoint(50, 100), QPoint(249, 299)));
}

// Corner marks, the enlarged code and only the text lines the identity fills.
TEST(RequestPictureGeometry, PaintsMarksCodeAndTheFilledLines)
{
    // White except for the module at (0, 0), which must land on pixels 50 to 53 across and 100 to
    // 103 down. The two samples below fall inside it and just past its right edge.
    QImage code(50, 50, QImage::Format_Grayscale8);
    code.fill(0xff);
    code.setPixel(0, 0, 0);
    const TLIdentity bare =
        TLIdentity::create(1, QStringLiteral("/x"), QStringLiteral("N"), QStringLiteral("C"), QString(),
                           QString(), QString(), QString(), false, QString());
    const TLIdentity full = TLIdentity::create(
        1, QStringLiteral("/x"), QStringLiteral("N"), QStringLiteral("C"), QStringLiteral("G"),
        QStringLiteral("memo"), QStringLiteral("e@x"), QStringLiteral("123"), false, QString());
    QFont font;
    // A size in pixels keeps the text height independent of the screen's resolution.
    font.setPixelSize(14);
    const QImage a = IdentityRequestPicture::paint(bare, code, font);
    ASSERT_EQ(a.size(), QSize(300, 400));
    // The first four points lie five pixels in from the edges of the 300 by 400 page; (80, 5) lies
    // further along the top and must be dark too.
    for (const QPoint corner :
         {QPoint(5, 5), QPoint(294, 5), QPoint(5, 394), QPoint(294, 394), QPoint(80, 5)})
        EXPECT_EQ(qGray(a.pixel(corner)), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(qGray(a.pixel(51, 101)), 0); // the dark module, four pixels wide
    EXPECT_EQ(qGray(a.pixel(54, 101)), 255);
    const QFontMetrics metrics(font);
    const QImage b = IdentityRequestPicture::paint(full, code, font);
    bool memoInk = false;
    // Looks for the memo between the code, whose last row is 299, and the bottom text line, which
    // is left out so that its ink does not count. With a text height of 17 the rows searched are
    // 300 to 376.
    for (int y = 300; y < 400 - metrics.height() - 6 && !memoInk; ++y)
        for (int x = 15; x < 100 && !memoInk; ++x)
            memoInk = qGray(b.pixel(x, y)) < 128;
    EXPECT_TRUE(memoInk);
    // A null code image must give a null page, not a page with an empty space in it.
    EXPECT_TRUE(IdentityRequestPicture::paint(full, QImage(), font).isNull());
}
} // namespace

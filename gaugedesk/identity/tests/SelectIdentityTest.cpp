// The identity selection form, offscreen: what it lists and what Select does.
#include "IdentityStore.h"
#include "StartupIdentity.h"
#include "WidgetApplication.h"
#include "wgtTLSelectIdentity.h"

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
// Builds the selection form over a key store filled by the fixture's helpers, then reads its list,
// operates its buttons and compares the outcome with the identity held by TLCloudEngine. Tests
// that look at the list save their identities and call reload() before they construct the form.
// Child widgets are found by object name, so renaming one in the form breaks these tests. Each row
// carries its identity's MD5 under Qt::UserRole in column 0, which is how a row is matched to the
// engine's identity.
class SelectIdentity : public DeviceIdentityStore
{
protected:
    // Returns the column 0 texts in display order. The form must have a tree widget named
    // treeWidget, as the pointer is used without a check.
    static QStringList rows(wgtTLSelectIdentity &form)
    {
        auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(0);
        return texts;
    }
};

// Four identities are stored and one may be listed. Crew is left out as a group, Stranger because
// its private key is generated here and not kept in the store, and Forged because its content no
// longer fits its signature.
TEST_F(SelectIdentity, ListsOnlyUserIdentitiesThatVerifyWithAKeyHeldHere)
{
    const TLIdentity ola = authorizedIdentity(QStringLiteral("Ola"), device, {QStringLiteral("fieldUser")});
    savedIdentity(QStringLiteral("Crew"), device, {}, TLIdentity::Group);
    savedIdentity(QStringLiteral("Stranger"), TLKey_Private::generate());
    TLIdentity forged = savedIdentity(QStringLiteral("Forged"), device);
    // The right is added after signing, and the file is then overwritten with the changed identity
    // under the same MD5 name, so the old signature covers content that has since changed.
    forged.permissions().addChildPermission(QStringLiteral("advancedFunctions"), QString());
    QFile file(folder.filePath(QStringLiteral("store/identities/%1.identity").arg(forged.md5())));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(forged.serialize());
    // Closing flushes the buffered bytes, so that reload() reads the complete forged file.
    file.close();
    reload();

    wgtTLSelectIdentity form;
    form.resize(640, 480);
    form.show();
    EXPECT_EQ(rows(form), QStringList{QStringLiteral("Ola : Nordal : Crew(READY)")});
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // The first row is already current without any click, so Select has a row to act on at once.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toString(), ola.md5());
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Identity"));
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_TRUE(form.findChild<QLabel *>(QStringLiteral("lblInstructions"))->wordWrap());
    EXPECT_GE(form.findChild<QPushButton *>(QStringLiteral("btnSelect"))->minimumHeight(), 50);
    EXPECT_GE(form.minimumWidth(), 620);
    EXPECT_TRUE(saveImage(&form, QStringLiteral("select-identity")));
}

// Anna is stored as well, so that choosing Bo is a real choice between two rows. Bo is granted
// only endUser; viewSystemTab must come from expanding that right, while control must stay
// refused.
TEST_F(SelectIdentity, SelectSetsTheIdentityWithItsImpliedRightsAndCloses)
{
    authorizedIdentity(QStringLiteral("Anna"), device, {QStringLiteral("shell")});
    const TLIdentity bo = authorizedIdentity(QStringLiteral("Bo"), device, {QStringLiteral("endUser")});
    reload();
    wgtTLSelectIdentity form;
    // The spy records only signals sent after it is attached, so it has to exist before the click.
    QSignalSpy closed(&form, &wgtTLSelectIdentity::closed);
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QTreeWidgetItem *boRow = nullptr;
    // Finds the row by its MD5, so the test doesn't depend on the order in which the form lists
    // identities.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toString() == bo.md5())
            boRow = list->topLevelItem(i);
    }
    ASSERT_NE(boRow, nullptr);
    list->setCurrentItem(boRow);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnSelect")), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(TLCloudEngine::engine().identity().md5(), bo.md5());
    EXPECT_TRUE(TLCloudEngine::engine().hasPermission(QStringLiteral("viewSystemTab")));
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(QStringLiteral("control")));
}

TEST_F(SelectIdentity, DoubleClickSelectsTheClickedRowAndStayOpenSendsNoClose)
{
    const TLIdentity anna = savedIdentity(QStringLiteral("Anna"), device);
    const TLIdentity bo = savedIdentity(QStringLiteral("Bo"), device);
    reload();
    wgtTLSelectIdentity form;
    form.setStayOpen();
    QSignalSpy closed(&form, &wgtTLSelectIdentity::closed);
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // topLevelItem(1) returns null when there is no second row, so the count is asserted first.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTreeWidgetItem *second = list->topLevelItem(1);
    // Sends the list's own signal instead of simulating mouse events. The test never makes this
    // row current beforehand, so the form has to take the row from the signal's argument.
    emit list->itemDoubleClicked(second, 0);
    EXPECT_EQ(TLCloudEngine::engine().identity().md5(), second->data(0, Qt::UserRole).toString());
    EXPECT_TRUE(second->isSelected());
    // setStayOpen() suppresses only the closing; the identity was still set in the engine.
    EXPECT_EQ(closed.count(), 0);
}

TEST_F(SelectIdentity, ImportIsShownOnlyWithAdvancedFunctionsAndNeverEnabled)
{
    for (const bool advanced : {false, true}) {
        const TLIdentity current =
            authorizedIdentity(QStringLiteral("Current"), device,
                               advanced ? QStringList{QStringLiteral("advancedFunctions")} : QStringList{});
        // The identity is set before the form is built, and each pass builds a new form, so
        // neither pass depends on a form reacting to a later change of rights.
        TLCloudEngine::engine().setIdentity(current);
        wgtTLSelectIdentity form;
        form.show();
        auto *import = form.findChild<QPushButton *>(QStringLiteral("btnImport"));
        ASSERT_NE(import, nullptr);
        // isVisible() is true only when the parents are shown too, hence the show() above. Without
        // it the advanced pass would fail.
        EXPECT_EQ(import->isVisible(), advanced);
        EXPECT_FALSE(import->isEnabled());
        if (advanced) {
            EXPECT_TRUE(saveImage(&form, QStringLiteral("select-identity-advanced")));
        }
    }
}

// The only stored identity has no private key here, so the list is empty and no row is current.
// The click must then neither set an identity nor send closed; the null check relies on the engine
// starting without an identity.
TEST_F(SelectIdentity, WithNothingToListSelectDoesNothing)
{
    savedIdentity(QStringLiteral("Stranger"), TLKey_Private::generate());
    reload();
    wgtTLSelectIdentity form;
    QSignalSpy closed(&form, &wgtTLSelectIdentity::closed);
    EXPECT_TRUE(rows(form).isEmpty());
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnSelect")), Qt::LeftButton);
    EXPECT_TRUE(TLCloudEngine::engine().identity().isNull());
    EXPECT_EQ(closed.count(), 0);
}
} // namespace

#include "ModalSteps.h"
#include "UserPrompt.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>

namespace
{
// Kept open in the settings, the form lists a newly created identity at once and marks the
// identity in use (bold, current), also after a selection.
TEST_F(SelectIdentity, CreateRefillsTheListAndMarksTheIdentityInUse)
{
    UserPrompt::Script script;
    const TLIdentity anna = savedIdentity(QStringLiteral("Anna"), device);
    reload();
    TLCloudEngine::engine().setIdentity(anna);
    wgtTLSelectIdentity form;
    form.setStayOpen();
    form.resize(640, 480);
    form.show();
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->topLevelItem(0)->font(0).bold());

    // Set up before the click, because the details dialog runs modally inside that click and the
    // lines after it continue only once the dialog is closed. The callback fills in the fields,
    // with the same password twice, and presses Ok.
    whileModal(&form, [](QDialog *details) {
        const QList<QPair<const char *, QString>> fields = {{"txtName", QStringLiteral("Pat Plain")},
                                                            {"txtCompany", QStringLiteral("Nordal")},
                                                            {"txtPass", QStringLiteral("secret1")},
                                                            {"txtPassConf", QStringLiteral("secret1")}};
        for (const auto &field : fields)
            details->findChild<QLineEdit *>(QLatin1String(field.first))->setText(field.second);
        details->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnCreate")), Qt::LeftButton);
    // Creating an identity also makes it the one in use, so the engine supplies the new key
    // without a separate selection.
    const QString made = TLCloudEngine::engine().identity().md5();
    ASSERT_NE(made, anna.md5());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Read from the list again, since refilling it can replace the row items; a pointer taken
    // before the click might no longer be valid.
    QTreeWidgetItem *current = list->currentItem();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->data(0, Qt::UserRole).toString(), made);
    // No group was entered, so nothing stands between the last separator and the state.
    EXPECT_EQ(current->text(0), QStringLiteral("Pat Plain : Nordal : (PENDING)"));
    // Compares boldness with being current for each row, which proves that exactly one row is
    // marked and that Anna's has lost its mark.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        EXPECT_EQ(list->topLevelItem(i)->font(0).bold(), list->topLevelItem(i) == current) << i;
    EXPECT_TRUE(saveImage(&form, QStringLiteral("select-identity-after-create")));

    // Selecting the other one moves the mark.
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    EXPECT_TRUE(list->currentItem()->font(0).bold());
    // Compares the marked row with the engine rather than with a fixed key, so it checks that the
    // list and the engine agree after the selection.
    EXPECT_EQ(list->currentItem()->data(0, Qt::UserRole).toString(),
              TLCloudEngine::engine().identity().md5());
}
} // namespace

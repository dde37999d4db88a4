/*
 * Runs the find form and the rename dialog through real exec() loops and checks what they leave in
 * their public fields. The input goes into child widgets looked up by object name, a queued click
 * ends the modal loop, and the result is read afterwards. The first form trims its text, while the
 * second hands the name back exactly as typed.
 */
#include "DesktopTestEnvironment.h"
#include "WidgetDialog.h"
#include "dlgChangeNameForHost.h"
#include "wgtFindDevice.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

TEST(FindDeviceForm, FindTrimsTheTextAndClosesTheDialog)
{
    // The second case trims to nothing. Qt compares an empty and a null QString as equal, so
    // QString() matches either.
    const QList<QPair<QString, QString>> cases = {{QStringLiteral("  Rig 7 "), QStringLiteral("Rig 7")},
                                                  {QStringLiteral("   "), QString()}};
    for (const auto &c : cases) {
        auto *form = new wgtFindDevice;
        WidgetDialog dialog(nullptr, QStringLiteral("Find Device"), form, 640, 100);
        form->findChild<QLineEdit *>(QStringLiteral("txtSearchText"))->setText(c.first);
        // exec() blocks, so the click is queued first and runs once the dialog's own event loop
        // starts.
        QTimer::singleShot(0, form->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                           &QPushButton::click);
        // A search also ends as Rejected, so the outcome has to be read from searchText and not
        // from the return code.
        EXPECT_EQ(dialog.exec(), int(QDialog::Rejected));
        EXPECT_EQ(form->searchText, c.second);
    }
}

TEST(RenameForm, HostEntryAndFolderFormsKeepTheNameAsTyped)
{
    dlgChangeNameForHost host(QStringLiteral("10.0.0.1:2000"), QStringLiteral("old"));
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Rename Host Entry"));
    EXPECT_EQ(host.findChild<QLabel *>(QStringLiteral("lblHostAddress"))->text(),
              QStringLiteral("Host address: 10.0.0.1:2000"));
    host.findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(QStringLiteral("  North rig  "));
    QTimer::singleShot(0, [&] { host.findChild<QPushButton *>(QStringLiteral("btnOk"))->click(); });
    EXPECT_EQ(host.exec(), int(QDialog::Accepted));
    EXPECT_EQ(host.name, QStringLiteral("  North rig  "));

    // The literal "<folder>" in place of an address switches the dialog to its folder wording and
    // hides the address label.
    dlgChangeNameForHost folder(QStringLiteral("<folder>"), QStringLiteral("NewFolder"));
    EXPECT_EQ(folder.windowTitle(), QStringLiteral("Change Folder Name"));
    EXPECT_TRUE(folder.findChild<QLabel *>(QStringLiteral("lblHostAddress"))->isHidden());
    folder.findChild<QLineEdit *>(QStringLiteral("txtName"))->clear();
    QTimer::singleShot(0, [&] { folder.findChild<QPushButton *>(QStringLiteral("btnOk"))->click(); });
    EXPECT_EQ(folder.exec(), int(QDialog::Accepted));
    EXPECT_EQ(folder.name, QString());
}

// The start-up identity dialog, offscreen: a selection sets the identity; closing the dialog
// without one leaves the program with none.
#include "StartupIdentityDialog.h"
#include "IdentityStore.h"
#include "StartupIdentity.h"
#include "WidgetApplication.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Drives the modal dialog from inside its own event loop: ask() starts a timer and then blocks in
// askForIdentity(), and the timer's slot finds the visible dialog, saves its image and runs the
// test's step. The title and sizes are copied into the fixture's fields while the dialog is up,
// because the tests check them only after ask() has returned. A step has to end the dialog, or
// ask() would not return.
class StartupIdentityDialog : public DeviceIdentityStore
{
protected:
    // Runs the dialog; once it shows, saves its image and hands it to the step.
    bool ask(const QString &image, const std::function<void(QDialog *)> &step)
    {
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before the step runs, since anything below that processes events could
            // otherwise let another timeout enter this slot and run the step twice.
            poll.stop();
            title = dialog->windowTitle();
            minimumSize = dialog->minimumSize();
            saveImage(dialog, image);
            fitsForm = dialog->width() >=
                       dialog->findChild<QWidget *>(QStringLiteral("wgtTLSelectIdentity"))->minimumWidth();
            step(dialog);
        });
        poll.start();
        return StartupIdentity::askForIdentity(nullptr);
    }

    QString title;
    QSize minimumSize;
    bool fitsForm = false;
};

TEST_F(StartupIdentityDialog, SelectingAnIdentitySetsItAndEndsTheDialog)
{
    const TLIdentity ola = authorizedIdentity(QStringLiteral("Ola"), device, {QStringLiteral("fieldUser")});
    const bool chosen = ask(QStringLiteral("startup-identity"), [](QDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSelect")), Qt::LeftButton);
    });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(title, QStringLiteral("Select User Digital Identity"));
    EXPECT_GE(minimumSize.width(), 400);
    EXPECT_GE(minimumSize.height(), 450);
    EXPECT_TRUE(fitsForm);
    EXPECT_EQ(TLCloudEngine::engine().identity().md5(), ola.md5());
    EXPECT_TRUE(TLCloudEngine::engine().hasPermission(QStringLiteral("control")));
}

TEST_F(StartupIdentityDialog, ClosingWithoutAChoiceLeavesNoIdentity)
{
    // Signed by a newly generated key instead of the device's, so the click on Select has no
    // usable identity to take and the dialog is still there for close().
    savedIdentity(QStringLiteral("Stranger"), TLKey_Private::generate());
    const bool chosen = ask(QStringLiteral("startup-identity-none"), [](QDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSelect")), Qt::LeftButton);
        dialog->close();
    });
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(TLCloudEngine::engine().identity().isNull());
}
} // namespace

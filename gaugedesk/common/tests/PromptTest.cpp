/*
 * Checks that prompts can be answered without a person and that dialogs close and own their forms
 * as callers expect. The script tests put a UserPrompt::Script on the stack, queue answers, ask,
 * and read back what was recorded. The box tests run a real message box; since that call blocks, a
 * zero timer queued beforehand does the looking and pressing from inside the box's own event loop.
 * The last tests cover how a WidgetDialog ends with its hosted form and which of the two outlives
 * the other.
 */
#include "DesktopTestEnvironment.h"
#include "FileChoosers.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using UserPrompt::Kind;

TEST(UserPromptScript, AnswersByKindAndTitleAndRecordsEveryAsk)
{
    UserPrompt::Script script;
    script.answer(Kind::Question, QStringLiteral("Delete"), int(QMessageBox::Yes));
    // An empty title matches an ask with whatever title, here "Open".
    script.answer(Kind::OpenFiles, QString(), QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
    script.answer(Kind::Text, QStringLiteral("Description"), QStringLiteral("Rig 7 north"));

    // A question with another title gets the escape answer; the queued one waits for its title.
    EXPECT_EQ(UserPrompt::question(nullptr, QStringLiteral("Other"), QStringLiteral("?")), QMessageBox::No);
    EXPECT_EQ(UserPrompt::question(nullptr, QStringLiteral("Delete"), QStringLiteral("Sure?")),
              QMessageBox::Yes);
    EXPECT_EQ(
        askOpenFileNames(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"), QStringLiteral("*.dl")),
        (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    bool ok = false;
    EXPECT_EQ(UserPrompt::text(nullptr, QStringLiteral("Description"), QStringLiteral("Text"),
                               QLineEdit::Normal, QString(), &ok),
              QStringLiteral("Rig 7 north"));
    EXPECT_TRUE(ok);
    // Nothing queued: cancelled.
    EXPECT_EQ(askSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp"), QString()), QString());
    // The one Text answer is used up, so this ask counts as cancelled and turns ok from true to
    // false.
    UserPrompt::text(nullptr, QStringLiteral("Description"), QStringLiteral("Text"), QLineEdit::Normal,
                     QString(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(UserPrompt::critical(nullptr, QStringLiteral("Error"), QStringLiteral("x")), QMessageBox::Ok);

    // Unanswered asks are recorded too: two questions, one open, two texts, one save and one
    // critical make seven.
    ASSERT_EQ(script.asked().size(), 7);
    EXPECT_EQ(script.asked().at(1).title, QStringLiteral("Delete"));
    EXPECT_EQ(script.asked().at(1).text, QStringLiteral("Sure?"));
    EXPECT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.pending(), 0);
}

TEST(UserPromptScript, NestedScriptsRestoreTheOuterOne)
{
    UserPrompt::Script outer;
    {
        UserPrompt::Script inner;
        EXPECT_EQ(UserPrompt::activeScript(), &inner);
    }
    // The inner script's destructor put back the one that was active when it was built.
    EXPECT_EQ(UserPrompt::activeScript(), &outer);
}

TEST(UserPromptBox, ButtonsCarryObjectNames)
{
    // A real box: found by object name while it runs, then pressed by its button's name.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("promptBox") && w->isVisible()) {
                EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("promptText"))->text(),
                          QStringLiteral("Body"));
                // The click ends the box's exec(); the box is deleted only after this function
                // returns, so w stays valid here.
                w->findChild<QPushButton *>(QStringLiteral("promptButtonYes"))->click();
            }
        }
    });
    EXPECT_EQ(UserPrompt::question(nullptr, QStringLiteral("Title"), QStringLiteral("Body")),
              QMessageBox::Yes);
}

TEST(UserPromptBox, TextFromOutsideShowsAsWrittenNotAsMarkup)
{
    // A server's or unit's words inside a box text: a link or a picture there stays plain text.
    const QString text =
        QStringLiteral("Failed to store blockchain: error <a href=\"file:///etc/passwd\">details</a>"
                       "<img src=\"/tmp/x.png\">");
    QString shown;
    // Starts as AutoText so that the last check fails if no box was found.
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("promptBox") && w->isVisible()) {
                auto *label = w->findChild<QLabel *>(QStringLiteral("promptText"));
                shown = label->text();
                format = label->textFormat();
                w->findChild<QPushButton *>(QStringLiteral("promptButtonOk"))->click();
            }
        }
    });
    UserPrompt::critical(nullptr, QStringLiteral("Failed!"), text);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText);
}

namespace
{
// Supplies a closed() signal for the dialog to react to; Q_OBJECT in a source file needs the
// PromptTest.moc include at the end.
class ClosingForm : public QWidget
{
    Q_OBJECT
signals:
    void closed();
};
} // namespace

TEST(WidgetDialogTest, HostedFormThatEmitsClosedRejects)
{
    auto *form = new ClosingForm;
    WidgetDialog dialog(nullptr, QStringLiteral("Form"), form, 640, 100);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(dialog.minimumSize(), QSize(640, 100));
    EXPECT_EQ(form->parentWidget(), &dialog);
    QTimer::singleShot(0, form, &ClosingForm::closed);
    EXPECT_EQ(dialog.exec(), int(QDialog::Rejected));
}

TEST(WidgetDialogTest, KeepFlagLetsTheFormOutliveTheDialog)
{
    // QPointer turns null when its widget is destroyed, which shows in both halves whether the
    // dialog deleted the form.
    QPointer<QWidget> form = new QWidget;
    {
        WidgetDialog dialog(nullptr, QStringLiteral("Form"), form, 400, 450);
        dialog.setKeepWidget();
    }
    ASSERT_TRUE(form);
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_FALSE(form->isVisible());
    // The kept form has no parent left, so the test must delete it.
    delete form;
    QPointer<QWidget> gone = new QWidget;
    {
        WidgetDialog dialog(nullptr, QStringLiteral("Form"), gone, 400, 450);
    }
    EXPECT_FALSE(gone);
}

#include "PromptTest.moc"

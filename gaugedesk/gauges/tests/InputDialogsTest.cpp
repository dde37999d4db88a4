// The input setting dialogs against an in-process unit: the command family by card type,
// what each field sends, and what Cancel, a dropped link and a closed link do.
#include "CardPanelsTestSupport.h"

#include "UserPrompt.h"
#include "dlgInputPower.h"
#include "dlgInputSampleRate.h"
#include "dlgInputScaling.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace UnitCommand;

namespace
{
// Fixture for the setting dialogs. Each test builds a dialog on the shared connection, fills its
// fields by object name and then looks at what arrived at the unit. The field names in the tests
// must therefore match the dialogs' object names, as findChild() returns null for an unknown one.
class InputDialogs : public CardPageTest
{
protected:
    // Presses OK and returns the commands the unit received for it.
    std::vector<int> pressOk(QDialog *dialog)
    {
        // The count is taken before the click, so commands from earlier cases on the same unit
        // stay out of the result.
        const size_t from = unit.received.size();
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
        // Has to stand between the click and the reading of the unit's list.
        sync();
        return cardCommands(from);
    }
    void type(QDialog *dialog, const char *field, const char *text)
    {
        // setText() does not consult a validator, so the cases can hold text that a user might be
        // unable to type.
        dialog->findChild<QLineEdit *>(QLatin1String(field))->setText(QLatin1String(text));
    }
};
} // namespace

TEST_F(InputDialogs, SampleRateIsClampedAndSentByTheCardsFamily)
{
    // The expected range is 1 to 3600 seconds. Text that is not a whole number counts as the lower
    // bound, so "12.5" gives 1 and not 12, while blanks around a number are ignored and 5000 comes
    // down to 3600.
    const struct {
        const char *text;
        int seconds;
    } cases[] = {{"0", 1}, {"-5", 1},    {"12.5", 1},    {"ten", 1},
                 {"", 1},  {" 42 ", 42}, {"3600", 3600}, {"5000", 3600}};
    for (unsigned cardType : {CardType::Analog420Input, CardType::DGH_D5251}) {
        for (const auto &c : cases) {
            // A new dialog for each case, since OK finishes the one before. The 4 passed here is
            // the value expected back in parameter 0.
            dlgInputSampleRate dialog(connection.get(), 4, int(cardType), nullptr);
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Input Sample Rate"));
            type(&dialog, "txtSampleRate", c.text);
            const int command = cardType == CardType::Analog420Input ? MESSAGE_A420IN_SET_SAMPLE_RATE
                                                                     : MESSAGE_DGH_D5251_SET_SAMPLE_RATE;
            // Comparing the whole list also proves that OK sends one command and nothing beside
            // it.
            EXPECT_EQ(pressOk(&dialog), std::vector<int>({command})) << c.text;
            const Message *m = unit.last(command);
            // An 8-bit value followed by a 32-bit one; the upper bound of 3600 would not fit in 8
            // bits.
            EXPECT_STREQ(m->formatString(), "ci");
            EXPECT_EQ(m->parameterAsInt8(0), 4);
            EXPECT_EQ(m->parameterAsInt32(1), c.seconds) << c.text;
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST_F(InputDialogs, ScalingSendsTheInputsPositionAndBothValues)
{
    // An empty field and one that is no number are both sent as 0, and " 4.25 " is read without
    // its blanks.
    const struct {
        unsigned cardType;
        int input;
        const char *at4;
        const char *at20;
        float sent4;
        float sent20;
    } cases[] = {
        {CardType::Analog420Input, 2, "0", "100", 0.0f, 100.0f},
        {CardType::Analog420Input, 0, "-25.5", "", -25.5f, 0.0f},
        {CardType::DGH_D5251, 3, " 4.25 ", "abc", 4.25f, 0.0f},
    };
    for (const auto &c : cases) {
        dlgInputScaling dialog(connection.get(), 3, int(c.cardType), nullptr);
        // The index itself is what the message carries: entry 3 is expected as 3 in parameter 1.
        dialog.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(c.input);
        type(&dialog, "txtOutput4", c.at4);
        type(&dialog, "txtOutput20", c.at20);
        const int command = c.cardType == CardType::Analog420Input ? MESSAGE_A420IN_SET_SCALING
                                                                   : MESSAGE_DGH_D5251_SET_SCALING;
        EXPECT_EQ(pressOk(&dialog), std::vector<int>({command}));
        const Message *m = unit.last(command);
        // Two 8-bit values and two floats, in the order position, input, value at 4, value at 20.
        // The parameter reads below depend on that order.
        EXPECT_STREQ(m->formatString(), "ccff");
        EXPECT_EQ(m->parameterAsInt8(0), 3);
        EXPECT_EQ(m->parameterAsInt8(1), c.input);
        EXPECT_FLOAT_EQ(m->parameterAsFloat(2), c.sent4);
        EXPECT_FLOAT_EQ(m->parameterAsFloat(3), c.sent20);
    }
}

TEST_F(InputDialogs, PowerSendsTheInputAndTheBox)
{
    // Both states are sent, so a dialog that ignored the box would fail one of the two rounds.
    for (bool powered : {true, false}) {
        dlgInputPower dialog(connection.get(), 3, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Input Power"));
        // Chosen by its text here: the entry "4" has to arrive as 3, because the list shows inputs
        // from one and the message counts them from zero.
        dialog.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(QStringLiteral("4"));
        dialog.findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(powered);
        EXPECT_EQ(pressOk(&dialog), std::vector<int>({MESSAGE_A420IN_SET_LINE_POWER}));
        const Message *m = unit.last(MESSAGE_A420IN_SET_LINE_POWER);
        EXPECT_STREQ(m->formatString(), "ccc");
        EXPECT_EQ(m->parameterAsInt8(1), 3);
        EXPECT_EQ(m->parameterAsInt8(2), powered ? 1 : 0);
    }
}

TEST_F(InputDialogs, CancelDroppedLinkAndClosedLinkSendNothing)
{
    {
        // The first two dialogs live in blocks of their own, so each is gone before the next part
        // changes the connection.
        dlgInputScaling dialog(connection.get(), 3, int(CardType::Analog420Input), nullptr);
        const size_t from = unit.received.size();
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Cancel)
            ->click();
        sync();
        EXPECT_TRUE(cardCommands(from).empty());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        dlgInputPower dialog(connection.get(), 3, nullptr);
        dialog.open();
        // Asserted first, because the check for a hidden dialog below would also pass for one that
        // had never been shown.
        ASSERT_TRUE(dialog.isVisible());
        // Only the signal is raised; the connection object stays as it was, so the last part can
        // go on using it.
        emit connection->connectionClosed();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    dlgInputSampleRate dialog(connection.get(), 3, int(CardType::Analog420Input), nullptr);
    dialog.open();
    type(&dialog, "txtSampleRate", "60");
    // Only the flag changes and no signal is raised. The dialog stays open and has to notice the
    // lost link when OK is pressed.
    connection->isOpen = false;
    // Must exist before the click, as it is asked afterwards which prompts appeared.
    UserPrompt::Script script;
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    // Stops the test when no prompt came, since first() on the next line needs an entry.
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().text, QStringLiteral("Not connected"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("txtSampleRate"))->text(), QStringLiteral("60"));
    connection->isOpen = true;
    // The same dialog can send once the link is back, so the refused attempt cost the user neither
    // the dialog nor the typed value.
    EXPECT_EQ(pressOk(&dialog), std::vector<int>({MESSAGE_A420IN_SET_SAMPLE_RATE}));
    EXPECT_FALSE(dialog.isVisible());
}

// The explorer's small forms offscreen: the colour chooser, the mnemonic form and the scale
// group form, driven through their widgets as a user would.
#include "GrabArtifact.h"
#include "wgtColorChooser.h"
#include "wgtDEMnemonicConfig.h"
#include "wgtDEScaleGroupConfig.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

namespace
{
// Each test builds one form from known values, finds its widgets by object name, changes them by
// keys, clicks or setters, and compares what they show with the last value the form sent by
// signal. Tables of odd input pair the typed text with the expected result. The scale group form
// runs on a units class whose conversion changes the numbers, so a shown value cannot be mistaken
// for a stored one. child() reports a missing widget as a failure but still returns null, so
// pointers a test keeps are asserted before use.
template <typename T> T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Types into a field and presses Return, as a user does (Return then also ends editing).
void typeAndReturn(QLineEdit *field, const QString &text)
{
    field->setFocus();
    // Selecting first makes the keys replace the old text; otherwise they would be inserted into
    // it, and "18" typed over "18" would become "1818".
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// With nothing sent yet this gives an invalid colour, because last() must not be called on an
// empty spy.
QColor lastColor(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QColor() : spy.last().at(0).value<QColor>();
}

// List, sliders and fields are three views of one colour: a change in one must reach the others,
// and the signal must carry the result.
TEST(ExplorerForms, TheColourChooserStartsBlueAndFollowsTheListSlidersAndFields)
{
    wgtColorChooser chooser;
    QSignalSpy spy(&chooser, &wgtColorChooser::colorChanged);
    auto *combo = child<QComboBox>(&chooser, "cmbColor");
    auto *red = child<QSlider>(&chooser, "hslRed");
    auto *txtRed = child<QLineEdit>(&chooser, "txtRed");
    auto *txtGreen = child<QLineEdit>(&chooser, "txtGreen");
    auto *txtBlue = child<QLineEdit>(&chooser, "txtBlue");
    ASSERT_TRUE(combo && red && txtRed && txtGreen && txtBlue);
    EXPECT_EQ(combo->count(), 16);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Blue"));
    EXPECT_EQ(txtBlue->text(), QStringLiteral("255"));
    EXPECT_EQ(txtRed->text(), QStringLiteral("0"));
    EXPECT_TRUE(spy.isEmpty());

    chooser.setColor(QColor(128, 128, 0));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Dark yellow"));
    EXPECT_EQ(red->value(), 128);
    EXPECT_EQ(txtGreen->text(), QStringLiteral("128"));
    EXPECT_EQ(spy.count(), 1);

    chooser.setColor(QColor(255, 0, 0, 100));
    // Only the alpha of 100 sets this colour apart from plain red, and that is enough for it to
    // count as unlisted.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Custom"));
    red->setValue(10);
    // Moving a slider makes the colour opaque again: the alpha of 100 is not carried over.
    EXPECT_EQ(lastColor(spy), QColor(10, 0, 0, 255));

    // A channel is held to 0 to 255, blanks around the number are ignored and text that is no
    // number gives 0. The field is rewritten with the value used, so "300" reads 255 afterwards.
    const struct {
        const char *typed;
        int red;
    } fields[] = {{"300", 255}, {"-5", 0}, {"abc", 0}, {" 77 ", 77}};
    for (const auto &field : fields) {
        typeAndReturn(txtRed, QString::fromLatin1(field.typed));
        EXPECT_EQ(lastColor(spy).red(), field.red) << field.typed;
        EXPECT_EQ(txtRed->text(), QString::number(field.red)) << field.typed;
    }

    const int before = spy.count();
    // The last of the 16 entries stands for no colour of its own: choosing it sends nothing and
    // keeps the (77, 0, 0) left by the last typed value.
    combo->setCurrentIndex(15);
    EXPECT_EQ(spy.count(), before);
    EXPECT_EQ(lastColor(spy), chooser.color());
    combo->setCurrentIndex(2);
    EXPECT_EQ(lastColor(spy), QColor(Qt::green));
    combo->setCurrentIndex(0);
    EXPECT_EQ(lastColor(spy), QColor(Qt::blue));
    EXPECT_EQ(wgtColorChooser::colorForIndex(13), QColor(160, 160, 164));
    EXPECT_EQ(wgtColorChooser::indexForColor(QColor(192, 192, 192)), 14);

    chooser.setColor(QColor(200, 40, 10));
    chooser.resize(282, 124);
    const QImage image = chooser.grab().toImage();
    DesktopTest::saveGrab(&chooser, QStringLiteral("explorer-colour-chooser"));
    const QWidget *sample = child<QWidget>(&chooser, "widgetSample");
    ASSERT_TRUE(sample);
    const QPoint centre = sample->mapTo(&chooser, sample->rect().center());
    // The image is in device pixels while the point is in widget coordinates, so it is scaled: at
    // a ratio of 2, point (50, 20) is pixel (100, 40).
    EXPECT_EQ(QColor(image.pixel(centre * image.devicePixelRatio())), QColor(200, 40, 10));
}

// The width exists three times, as sent value, as text with one decimal and as slider position in
// tenths, and the cases below show where the three may differ.
TEST(ExplorerForms, TheMnemonicFormSendsEachThicknessAndColourAndResetsToWhatItWasGiven)
{
    DEMnemonicPlotSettings given(QStringLiteral("Gauge.slt1_adr2.Calc:Calc:Pressure"), QColor(140, 140, 255),
                                 1.5, 2);
    wgtDEMnemonicConfig form(given, QStringLiteral("Top gauge Pressure"));
    QSignalSpy spy(&form, &wgtDEMnemonicConfig::mnemonicPlotSettingsChanged);
    auto *slider = child<QSlider>(&form, "hslLineThickness");
    auto *text = child<QLineEdit>(&form, "txtLineThickness");
    ASSERT_TRUE(slider && text);
    EXPECT_EQ(child<QLineEdit>(&form, "txtDisplayMnemonic")->text(), QStringLiteral("Top gauge Pressure"));
    EXPECT_EQ(child<QLineEdit>(&form, "txtSystemMnemonic")->text(), given.mnemonic());
    EXPECT_EQ(text->text(), QStringLiteral("1.5"));
    EXPECT_EQ(slider->value(), 15);

    // The typed width is sent as it is, while the text is rounded and the slider cut to whole
    // tenths from 0 to 100. So 2.57 is sent as 2.57, reads 2.6 and puts the slider at 25; 25 is
    // sent in full with the slider at its end. "1e400" is too large for a double and ends as 0,
    // like "abc".
    const struct {
        const char *typed;
        const char *shown;
        int slider;
        double width;
    } cases[] = {{"2.5", "2.5", 25, 2.5}, {"2.57", "2.6", 25, 2.57}, {"25", "25.0", 100, 25},
                 {"abc", "0.0", 0, 0},    {"-3", "-3.0", 0, -3},     {"1e400", "0.0", 0, 0}};
    for (const auto &c : cases) {
        typeAndReturn(text, QString::fromLatin1(c.typed));
        ASSERT_FALSE(spy.isEmpty());
        const auto sent = spy.last().at(0).value<DEMnemonicPlotSettings>();
        EXPECT_EQ(text->text(), QString::fromLatin1(c.shown)) << c.typed;
        // The slider follows the text without answering back: if its move counted as input, 2.57
        // would turn into 2.5 and 25 into 10.
        EXPECT_EQ(slider->value(), c.slider) << c.typed;
        EXPECT_DOUBLE_EQ(sent.width(), c.width) << c.typed;
        // Pen style and mnemonic cannot be edited here and must come through each change
        // untouched.
        EXPECT_EQ(sent.penStyle(), 2);
        EXPECT_EQ(sent.mnemonic(), given.mnemonic());
    }
    slider->setValue(37);
    EXPECT_EQ(text->text(), QStringLiteral("3.7"));
    EXPECT_DOUBLE_EQ(spy.last().at(0).value<DEMnemonicPlotSettings>().width(), 3.7);
    child<wgtColorChooser>(&form, "widgetColorChooser")->setColor(Qt::red);
    EXPECT_EQ(spy.last().at(0).value<DEMnemonicPlotSettings>().color(), QColor(Qt::red));

    QTest::mouseClick(child<QWidget>(&form, "btnReset"), Qt::LeftButton);
    const auto reset = spy.last().at(0).value<DEMnemonicPlotSettings>();
    // One comparison covers both the width and the colour changed above.
    EXPECT_TRUE(reset == given);
    EXPECT_EQ(text->text(), QStringLiteral("1.5"));
    EXPECT_EQ(slider->value(), 15);

    // The spy is made after Reset, so the count below belongs to Save alone.
    QSignalSpy closed(&form, &wgtDEMnemonicConfig::closed);
    QTest::mouseClick(child<QWidget>(&form, "btnSave"), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    form.resize(431, 314);
    DesktopTest::saveGrab(&form, QStringLiteral("explorer-mnemonic-form"));
}

// The units class is found by name and outlives a single test. SetUp therefore sets its conversion
// anew each time, as the test below switches it to another unit. The shown value is (stored + 3) *
// 2 + 10.
class ScaleGroupForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureUnitsClass(QStringLiteral("ExplorerFormsPressure"));
        findUnitsClass(QStringLiteral("ExplorerFormsPressure")).currentConversion =
            unitsConversion(QStringLiteral("kPa"), QStringLiteral("ExplorerFormsPressure"),
                            QStringLiteral("kPa"), QStringLiteral("kilopascal"), 1, 3, 2, 10);
    }
    static DEScaleGroup group(double min, double max)
    {
        DEScaleGroup g(QStringLiteral("Pressure"), QStringLiteral("ExplorerFormsPressure"), 1);
        g.setMin(min);
        g.setMax(max);
        return g;
    }
};

TEST_F(ScaleGroupForm, UnsetRangesOpenEmptyAndTypedValuesAreStoredInTheBaseUnit)
{
    // -999 and the reversed pair 1e300, -1e300 mark a limit as unset and leave its field empty,
    // while 0 is a real limit and is shown. The delta field of the minimum is empty together with
    // it.
    const struct {
        double min, max;
        bool minEmpty, maxEmpty;
    } opens[] = {
        {-999, 5, true, false}, {1e300, -1e300, true, true}, {0, -999, false, true}, {1, 2, false, false}};
    for (const auto &o : opens) {
        wgtDEScaleGroupConfig form(group(o.min, o.max));
        EXPECT_EQ(child<QLineEdit>(&form, "txtMin")->text().isEmpty(), o.minEmpty) << o.min;
        EXPECT_EQ(child<QLineEdit>(&form, "txtMinDelta")->text().isEmpty(), o.minEmpty) << o.min;
        EXPECT_EQ(child<QLineEdit>(&form, "txtMax")->text().isEmpty(), o.maxEmpty) << o.max;
    }

    wgtDEScaleGroupConfig form(group(1, 2));
    QSignalSpy spy(&form, &wgtDEScaleGroupConfig::scaleGroupChanged);
    EXPECT_EQ(child<QLineEdit>(&form, "txtName")->text(), QStringLiteral("Pressure"));
    EXPECT_EQ(child<QLabel>(&form, "lblUnitsMin")->text(), QStringLiteral("kPa"));
    // (1 + 3) * 2 + 10 = 18 shown for the stored 1; a delta of 1 shows as 2.
    EXPECT_EQ(child<QLineEdit>(&form, "txtMin")->text(), QStringLiteral("18"));
    EXPECT_EQ(child<QLineEdit>(&form, "txtMinDelta")->text(), QStringLiteral("2"));

    // The stored value typed again sends nothing; Return and leaving the field send once.
    typeAndReturn(child<QLineEdit>(&form, "txtMin"), QStringLiteral("18"));
    // 18 converts back to the stored 1, so nothing has changed and nothing may be sent.
    EXPECT_EQ(spy.count(), 0);
    typeAndReturn(child<QLineEdit>(&form, "txtMax"), QStringLiteral("30"));
    child<QLineEdit>(&form, "txtMin")->setFocus();
    ASSERT_EQ(spy.count(), 1);
    // Back through the conversion: (30 - 10) / 2 - 3 = 7.
    EXPECT_DOUBLE_EQ(spy.last().at(0).value<DEScaleGroup>().max(), 7);
    // A delta d of a linear conversion with factor 2 is stored as d / 2.
    typeAndReturn(child<QLineEdit>(&form, "txtMinDelta"), QStringLiteral("5"));
    EXPECT_DOUBLE_EQ(spy.last().at(0).value<DEScaleGroup>().minDelta(), 2.5);
    // Placement is stored as typed.
    typeAndReturn(child<QLineEdit>(&form, "txtPlotBottom"), QStringLiteral("150"));
    typeAndReturn(child<QLineEdit>(&form, "txtPlotTop"), QStringLiteral("x"));
    typeAndReturn(child<QLineEdit>(&form, "txtColumn"), QStringLiteral("2"));
    const auto placed = spy.last().at(0).value<DEScaleGroup>();
    // The stored placement keeps the 150 as typed, and only drawnBottomPercent() limits it to 100
    // for drawing. The "x" typed for the top is stored as 0.
    EXPECT_EQ(placed.graphBottomPercent(), 150);
    EXPECT_EQ(placed.graphTopPercent(), 0);
    EXPECT_EQ(placed.graphColumn(), 2);
    EXPECT_EQ(placed.drawnBottomPercent(), 100);

    // A new colour while "first mnemonic" is checked keeps the check.
    child<wgtColorChooser>(&form, "widgetColorChooser")->setColor(Qt::red);
    EXPECT_EQ(spy.last().at(0).value<DEScaleGroup>().color(), QColor(Qt::red));
    EXPECT_TRUE(spy.last().at(0).value<DEScaleGroup>().autoColor());
    QTest::mouseClick(child<QCheckBox>(&form, "chkAutoscale"), Qt::LeftButton);
    EXPECT_FALSE(spy.last().at(0).value<DEScaleGroup>().autoScale());

    // Another display unit rewrites the fields, not the stored values.
    findUnitsClass(QStringLiteral("ExplorerFormsPressure")).currentConversion =
        unitsConversion(QStringLiteral("Pa"), QStringLiteral("ExplorerFormsPressure"), QStringLiteral("Pa"),
                        QStringLiteral("pascal"), 1, 0, 1000, 0);
    // Counted before the form hears of the new unit, to show that rewriting the fields is not
    // taken for an edit.
    const int sent = spy.count();
    form.unitsConversionChanged(QStringLiteral("Pa"));
    // The stored minimum is still 1, now shown as (1 + 0) * 1000 + 0.
    EXPECT_EQ(child<QLineEdit>(&form, "txtMin")->text(), QStringLiteral("1000"));
    EXPECT_EQ(child<QLabel>(&form, "lblUnitsMax")->text(), QStringLiteral("Pa"));
    EXPECT_EQ(spy.count(), sent);
    form.resize(559, 400);
    DesktopTest::saveGrab(&form, QStringLiteral("explorer-scale-group-form"));

    QSignalSpy closed(&form, &wgtDEScaleGroupConfig::closed);
    QTest::mouseClick(child<QWidget>(&form, "btnReset"), Qt::LeftButton);
    // Every edit above, from the maximum of 7 to the red colour, has to be gone from what Reset
    // sends.
    EXPECT_TRUE(spy.last().at(0).value<DEScaleGroup>().storedEquals(group(1, 2)));
    // In this form Reset also closes, with no click on Save.
    EXPECT_EQ(closed.count(), 1);
}
} // namespace

// The unit window's status strip: CPU texts chosen by width, share rounding, storage, modem
// and power texts, and the power column's rule.
#include "DesktopTestEnvironment.h"

#include "UnitStatusStrip.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Checks the status strip on two levels: static text functions are called directly with numbers
// and a width, and whole strips, built with null arguments, are fed status replies through their
// handlers and read back from child widgets by object name. The handlers are plain calls, so their
// texts can be read straight afterwards with no event loop. Text widths come from font metrics at
// run time, so the cases follow whatever font the platform supplies.
TEST(UnitStatus, CpuTextsAreTheLongestThatFitTheWidth)
{
    const QFontMetrics metrics(QApplication::font());
    auto width = [&](const char *text) { return metrics.horizontalAdvance(QLatin1String(text)); };
    // Each form at its own width plus 5 (fits) and plus 4 (does not: the next one is taken).
    const char *const captions[] = {"CPU (User/System/Idle)", "CPU (User/Sys/Idle)", "CPU (Usr/Sys/Idle)",
                                    "CPU (Us/Sy/Id)",         "CPU (U/S/I)",         "CPU"};
    // Stops one short of the six captions, since each pass also reads captions[i + 1]; the last
    // one has nothing shorter to fall back to.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(UnitStatusStrip::cpuCaption(metrics, width(captions[i]) + 5), QLatin1String(captions[i]));
        EXPECT_EQ(UnitStatusStrip::cpuCaption(metrics, width(captions[i]) + 4),
                  QLatin1String(captions[i + 1]));
    }
    EXPECT_EQ(UnitStatusStrip::cpuCaption(metrics, 2), QStringLiteral("CPU"));
    const char *const shares[] = {"11% / 20% / 69%", "11% /20% /69%", "11%/20%/69%", "11/20/69"};
    for (int i = 0; i < 3; ++i) {
        // 10.5 shows as 11 and 20.49 as 20; the idle share is what they leave of 100, here 69.
        EXPECT_EQ(UnitStatusStrip::cpuText(metrics, width(shares[i]) + 5, 10.5f, 20.49f),
                  QLatin1String(shares[i]));
        EXPECT_EQ(UnitStatusStrip::cpuText(metrics, width(shares[i]) + 4, 10.5f, 20.49f),
                  QLatin1String(shares[i + 1]));
    }
    EXPECT_EQ(UnitStatusStrip::cpuText(metrics, 2, 10.5f, 20.49f), QStringLiteral("11/20/69"));
    // The two shares add up to 100.1, so the idle share must stop at 0 and not turn negative.
    EXPECT_EQ(UnitStatusStrip::cpuText(metrics, 1000, 40.4f, 59.7f), QStringLiteral("40% / 60% / 0%"));
    // Values no unit should send stay bounded.
    EXPECT_EQ(UnitStatusStrip::cpuText(metrics, 1000, 1e30f, std::nanf("")),
              QStringLiteral("1000% / 0% / 0%"));
}

TEST(UnitStatus, StorageModemAndPowerTexts)
{
    EXPECT_EQ(UnitStatusStrip::storageText(-1), QStringLiteral("NO CARD"));
    EXPECT_EQ(UnitStatusStrip::storageText(-1024), QStringLiteral("NO CARD"));
    EXPECT_FALSE(UnitStatusStrip::storageText(0).isEmpty());
    EXPECT_NE(UnitStatusStrip::storageText(0), QStringLiteral("NO CARD"));
    struct Modem {
        int rssi, status;
        const char *text;
    };
    // A status of 9 or 1 replaces the signal strength: the same -67 gives RegError at 9, Search at
    // 1 and the number itself at 0. A strength of -1 or a status of -1 leaves the text empty.
    for (const Modem m : {Modem{-67, 9, "RegError"}, Modem{-67, 1, "Search"}, Modem{-67, 0, "-67"},
                          Modem{-1, 0, ""}, Modem{-67, -1, ""}})
        EXPECT_EQ(UnitStatusStrip::modemText(m.rssi, m.status), QLatin1String(m.text))
            << m.rssi << " " << m.status;

    UnitStatusStrip strip(nullptr, nullptr);
    auto field = [&](const char *name) { return strip.findChild<QLineEdit *>(QLatin1String(name))->text(); };
    // Before the first reply every field is empty and the modem column hidden.
    for (const char *name : {"txtAmbientTemp", "txtDieTemp", "txtFreeMemory", "txtDiskFree", "txtCPULoad"})
        EXPECT_TRUE(field(name).isEmpty()) << name;
    // isHidden() reads the field's own hidden flag; isVisible() would be false for every child
    // here, since the strip is never shown.
    EXPECT_TRUE(strip.findChild<QLineEdit *>(QStringLiteral("txtModemRSSI"))->isHidden());
    // 12.0 times 0.5 is 6, shown with three decimals.
    strip.handleSystemStatusExtended2(12.0f, 0.5f, 30.0f, 3300, 0);
    EXPECT_EQ(field("txtSysPower"), QStringLiteral("6.000"));
    strip.handleSystemStatusExtended(1000, -1024, 0);
    EXPECT_EQ(field("txtCardFree"), QStringLiteral("NO CARD"));
    EXPECT_FALSE(field("txtCardSize").isEmpty());
    struct Power {
        int systemID;
        bool shown;
    };
    // Only the system id changes between the passes, so it alone decides the column: hidden for
    // 250, shown for 0 and 300.
    for (const Power p : {Power{250, false}, Power{0, true}, Power{300, true}}) {
        strip.setSystemID(p.systemID);
        strip.handleSystemStatus(0, 40.0f, 20.0f, 1000, 5.0f, 2);
        EXPECT_EQ(!strip.findChild<QLineEdit *>(QStringLiteral("txtSysPower"))->isHidden(), p.shown)
            << p.systemID;
    }
    EXPECT_FALSE(field("txtConnections").isEmpty());
    strip.handleModemStatus(-71, 0, 0, 0, 0, 0);
    EXPECT_FALSE(strip.findChild<QLineEdit *>(QStringLiteral("txtModemRSSI"))->isHidden());
    // With a word in place of the number the units label has nothing to qualify, so it is hidden.
    strip.handleModemStatus(-71, 9, 0, 0, 0, 0);
    EXPECT_EQ(field("txtModemRSSI"), QStringLiteral("RegError"));
    EXPECT_TRUE(strip.findChild<QLabel *>(QStringLiteral("lblModemRSSIUnits"))->isHidden());
}

TEST(UnitStatus, LargeReadingsWidenTheirFieldsInsteadOfLosingDigits)
{
    UnitStatusStrip strip(nullptr, nullptr);
    // Ten-digit amounts, close to the largest 32 bit value of 2147483647, need more room than
    // everyday readings.
    strip.handleSystemStatusExtended(2099981056, 0, 0);
    strip.handleSystemStatus(0, 40.0f, 20.0f, 2122099792, 5.0f, 2);
    // Given the room the strip asks for (a narrower window cuts them, tool tip and all).
    strip.resize(strip.sizeHint());
    strip.show();
    for (const char *name : {"txtFreeMemory", "txtDiskFree"}) {
        const auto *field = strip.findChild<QLineEdit *>(QLatin1String(name));
        ASSERT_FALSE(field->text().isEmpty()) << name;
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()) + 10) << name;
    }
}

// Readings no unit could mean (1e38 degrees, the most negative memory) widen no field past a
// plausible reading's width, so the strip and the window stay within the screen.
TEST(UnitStatus, AbsurdReadingsWidenNoFieldPastAPlausibleOne)
{
    UnitStatusStrip strip(nullptr, nullptr);
    strip.adjustSize();
    const int calm = strip.minimumSizeHint().width();
    strip.handleSystemStatusExtended(2147483647, -2147483647, 2147483647);
    // The lowest int is written as a subtraction because 2147483648 alone does not fit an int.
    strip.handleSystemStatus(0, 1.8e38f, -1.8e38f, -2147483647 - 1, 1e38f, 2147483647);
    // 1e38 times 1e38 is past the float limit of about 3.4e38, so a power product kept in float is
    // infinite, and its field must still hold its width.
    strip.handleSystemStatusExtended2(1e38f, 1e38f, -1e38f, 65535, 255);
    strip.handleModemStatus(-2147483647 - 1, 0, 0, 0, 0, 0);
    strip.adjustSize();
    const auto *ambient = strip.findChild<QLineEdit *>(QStringLiteral("txtAmbientTemp"));
    const int widest = ambient->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 16;
    for (const char *name : {"txtAmbientTemp", "txtDieTemp", "txtFreeMemory", "txtDiskFree", "txtSysPower"}) {
        const auto *field = strip.findChild<QLineEdit *>(QLatin1String(name));
        EXPECT_LE(field->minimumWidth(), widest) << name << " " << field->text().toStdString();
    }
    // Growth is measured from the empty strip: at most nine times the widest plausible field, and
    // in any case no wider than 1280 pixels.
    EXPECT_LE(strip.minimumSizeHint().width(), calm + 9 * widest);
    EXPECT_LE(strip.minimumSizeHint().width(), 1280);
}
} // namespace

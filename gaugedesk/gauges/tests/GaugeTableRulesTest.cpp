// The widget-free rules of the gauge configuration tables: the simulated gauge's description,
// the order after a reported move, the selection texts and the HXR coefficient text.
#include "GaugeTableRules.h"

#include <gtest/gtest.h>

TEST(SimGaugeSettings, DecodesThreePartsAndFallsBackBelowThree)
{
    // Three parts are enough and later ones are ignored. An empty part still counts: ":x:" has
    // three, so its type is empty and not the default, and "x" and the empty text both read as 0.
    // "short:1" has two, so even the type it does give is dropped for the defaults.
    const struct {
        const char *description;
        const char *type;
        double pressure;
        double temperature;
    } cases[] = {
        {"paros:1234.5:80", "paros", 1234.5, 80.0},
        {"tolvar43:14:25:extra", "tolvar43", 14.0, 25.0},
        {":x:", "", 0.0, 0.0},
        {"k:1e3: 7 ", "k", 1000.0, 7.0},
        {"short:1", "tolvar43", 14.0, 25.0},
        {"", "tolvar43", 14.0, 25.0},
    };
    for (const auto &c : cases) {
        const SimGaugeSettings s = SimGaugeSettings::decode(QString::fromLatin1(c.description));
        EXPECT_EQ(s.type, QLatin1String(c.type)) << c.description;
        EXPECT_DOUBLE_EQ(s.pressure, c.pressure) << c.description;
        EXPECT_DOUBLE_EQ(s.temperature, c.temperature) << c.description;
    }
    SimGaugeSettings s;
    s.type = QStringLiteral("sim33");
    // The fourth decimal is there to be lost: encode() writes exactly three, so 1234.5001 becomes
    // 1234.500 and 80 becomes 80.000.
    s.pressure = 1234.5001;
    s.temperature = 80;
    EXPECT_EQ(s.encode(), QStringLiteral("sim33:1234.500:80.000"));
}

TEST(SimGaugeSettings, TypeHoldingColonsStillGivesBackItsPressureAndTemperature)
{
    // The colon separates the parts, so encode() drops it from the type. Kept, "sim:33" would
    // decode as type "sim" with pressure 33 and temperature 1500.
    const struct {
        const char *type;
        const char *description;
    } cases[] = {
        {"K210", "K210:1500.000:-12.500"}, {"sim:33", "sim33:1500.000:-12.500"},
        {":", ":1500.000:-12.500"},        {"::a::b:", "ab:1500.000:-12.500"},
        {"", ":1500.000:-12.500"},
    };
    for (const auto &c : cases) {
        SimGaugeSettings s;
        s.type = QString::fromLatin1(c.type);
        s.pressure = 1500;
        s.temperature = -12.5;
        const QString description = s.encode();
        EXPECT_EQ(description, QLatin1String(c.description)) << c.type;
        const SimGaugeSettings back = SimGaugeSettings::decode(description);
        // Compared with typeText() and not with s.type, because the colons do not come back:
        // "sim:33" returns as "sim33".
        EXPECT_EQ(back.type, SimGaugeSettings::typeText(s.type)) << c.type;
        EXPECT_DOUBLE_EQ(back.pressure, 1500.0) << c.type;
        EXPECT_DOUBLE_EQ(back.temperature, -12.5) << c.type;
    }
}

TEST(GaugeTableRules, ReportedMoveGivesTheNewOrderAndFollowsTheCurrentRow)
{
    // The expected lists are sort keys, one for each old row, and may have gaps: {1, 0, 3} puts
    // row 1 first, row 0 second and row 2 last.
    const struct {
        QList<int> indices;
        int moved;
        int newIndex;
        int currentRow;
        QList<int> expected;
        int select;
    } cases[] = {
        {{0, 1, 2}, 0, 1, 0, {1, 0, 3}, 1},  // A down: B, A, C once sorted
        {{0, 1, 2}, 1, 0, 1, {1, 0, 3}, 0},  // B up
        {{0, 1, 2}, 2, 1, 0, {0, 2, 1}, 0},  // C up, current row elsewhere
        {{0, 1, 2}, 1, 2, -1, {0, 2, 1}, 0}, // no current row
        {{0, 1, 2}, 1, 1, 1, {0, 1, 3}, 1},  // reported where it is
    };
    for (const auto &c : cases) {
        // No case expects -7, so a call that leaves select unwritten fails.
        int select = -7;
        EXPECT_EQ(GaugeTableRules::reorderedIndices(c.indices, c.moved, c.newIndex, c.currentRow, &select),
                  c.expected)
            << c.moved << "->" << c.newIndex;
        EXPECT_EQ(select, c.select) << c.moved << "->" << c.newIndex;
    }
}

TEST(GaugeTableRules, CellNumbersAndTexts)
{
    EXPECT_EQ(GaugeTableRules::cellInteger(QStringLiteral("07")), 7);
    EXPECT_EQ(GaugeTableRules::cellInteger(QStringLiteral("12.5")), 0);
    EXPECT_EQ(GaugeTableRules::cellInteger(QStringLiteral("99999999999")), 0);
    EXPECT_EQ(GaugeTableRules::cellInteger(QString()), 0);
    EXPECT_DOUBLE_EQ(GaugeTableRules::cellNumber(QStringLiteral(" -25.5 ")), -25.5);
    // The simulated gauges' number editor accepts this text, so reading it has to give 0.
    EXPECT_DOUBLE_EQ(GaugeTableRules::cellNumber(QStringLiteral("+-..")), 0.0);
    EXPECT_EQ(GaugeTableRules::joinedRows({0, 2}), QStringLiteral("0, 2"));
    EXPECT_EQ(GaugeTableRules::joinedNames({QStringLiteral("Alpha")}), QStringLiteral("Alpha"));
    EXPECT_EQ(GaugeTableRules::hxrCoefficientText(40, QStringLiteral(" HXR K240 ")),
              QStringLiteral("HXR\n__HXR__40\n40\nHXR K240\n"));
}

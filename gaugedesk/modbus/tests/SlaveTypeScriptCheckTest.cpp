// The desktop's test runs of slave-type scripts: the shared corpus, the status line, the
// periodic colours and the save test's messages.
#include "SlaveTypeScriptTest.h"

#include "SlaveScriptCorpus.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace T = SlaveTypeScriptTest;

TEST(SlaveTypeScriptTest, CorpusVerdictsMatchTheUnits)
{
    const QList<SlaveScriptCase> corpus = loadSlaveScriptCorpus(QStringLiteral(SLAVE_SCRIPT_CORPUS));
    // Guards against a corpus that was not found or was cut down, with which the loop would pass
    // without testing anything.
    ASSERT_GE(corpus.size(), 10);
    for (const SlaveScriptCase &c : corpus) {
        ASSERT_FALSE(c.script.isEmpty()) << c.name.toStdString();
        T::Result result;
        // Two verdicts come back: result.scriptOk tells whether the script itself ran, the return
        // value whether the snippet called after it did. A script can be fine while readLineData()
        // is missing, so they are compared separately.
        const bool runs = T::testScript(c.script, c.settings, QStringLiteral("readLineData();"), &result);
        EXPECT_EQ(result.scriptOk, c.scriptRuns) << c.name.toStdString();
        EXPECT_EQ(runs, c.readLineDataRuns) << c.name.toStdString();
        if (c.scriptRuns) {
            EXPECT_EQ(T::statusText(result),
                      QStringLiteral("Status: OK, %1 statements run").arg(result.statements));
            EXPECT_TRUE(T::statusStyle(result).isEmpty());
        } else {
            // A script that fails reports a statement count of at least 1000000, and the status
            // line prints that number as it is.
            EXPECT_GE(result.statements, 1000000) << c.name.toStdString();
            EXPECT_EQ(T::statusText(result),
                      QStringLiteral("Status: COMPILE ERROR, %1 statements run").arg(result.statements));
            EXPECT_EQ(T::statusStyle(result), QStringLiteral("background: red"));
        }
    }
}

TEST(SlaveTypeScriptTest, PeriodicColoursFollowTheCheckedCapabilities)
{
    const QString script = QStringLiteral("int setAddress(int a) { ADDRESS = a; return true; }\n"
                                          "int getAddress() { return false; }\n"
                                          "int readLineData() { return missingHelper(); }\n"
                                          "int GLOBAL_ADDRESS = 247;\n");
    // The list is indexed by capability, and boxes in the result uses the same index, so the order
    // of the capabilities is part of what is tested here.
    QList<bool> checked(T::CapabilityCount, false);
    checked[0] = checked[1] = checked[5] = checked[6] = true; // address, line data, global address
    checked[2] = true;                                        // setCalibration is not there
    const T::Periodic periodic = T::periodicTest(script, QString(), checked);
    ASSERT_TRUE(periodic.result.scriptOk);
    // A stub returning false passes; a missing function or a failing call fails.
    EXPECT_EQ(periodic.boxes, QList<int>({0, 0, 1, 0, 0, 1, 0, 0, 0}));

    // The script's own global "address" clashes with the snippet's declaration.
    const T::Periodic clash =
        T::periodicTest(script + QStringLiteral("int address = 1;\n"), QString(), checked);
    // The same script gave 0 at index 6 above; the added global alone turns it into 1, although
    // GLOBAL_ADDRESS is still defined.
    EXPECT_EQ(clash.boxes[6], 1);

    // A failed script leaves every box as it was.
    const T::Periodic broken = T::periodicTest(QStringLiteral("int x = ;"), QString(), checked);
    EXPECT_FALSE(broken.result.scriptOk);
    // -1 is a third value beside pass and fail and stands for no change. The editor depends on it
    // to keep its colours while a script is half typed.
    EXPECT_EQ(broken.boxes, QList<int>(T::CapabilityCount, -1));

    // Names and serial numbers through the standard library, one after the other in one run.
    QList<bool> names(T::CapabilityCount, false);
    names[7] = names[8] = true;
    const T::Periodic printed = T::periodicTest(
        QStringLiteral(
            "#include <stdio.h>\n"
            "int newGaugeName(int a, int i, char *out) { sprintf(out, \"G%d-%d\", a, i); return 1; }\n"
            "int getSerialNumber(int a, char *out) { sprintf(out, \"SN%d\", a); return 1; }\n"),
        QString(), names);
    EXPECT_EQ(printed.boxes, QList<int>({0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SlaveTypeScriptTest, SaveTestStopsAtTheFirstMissingFunction)
{
    QString title, text;
    QList<bool> none(T::CapabilityCount, false);
    // No capability is checked and the save is refused all the same: takeReadings() is required in
    // any case and has its own title.
    EXPECT_FALSE(T::saveTest(QString(), QString(), none, &title, &text));
    EXPECT_EQ(title, QStringLiteral("Required Function Missing"));
    EXPECT_EQ(text, QStringLiteral("The \"takeReadings()\" function is missing or does not work."));

    const QString script = QStringLiteral("int takeReadings() { return 1; }\n"
                                          "int setAddress(int a) { return a == 1; }\n");
    QList<bool> checked = none;
    checked[0] = true;
    // The two message pointers may be left out when the caller needs just the verdict.
    EXPECT_TRUE(T::saveTest(script, QString(), checked));
    checked[4] = true;
    EXPECT_FALSE(T::saveTest(script, QString(), checked, &title, &text));
    EXPECT_EQ(title, QStringLiteral("Function Missing"));
    EXPECT_EQ(text, QStringLiteral("The \"setLineVoltage()\" function is missing or does not work."));
    // Index 4 has to be cleared first. The test ends at the first missing function, so the message
    // would otherwise name setLineVoltage() again and not reach GLOBAL_ADDRESS.
    checked[4] = false;
    checked[6] = true;
    EXPECT_FALSE(T::saveTest(script, QString(), checked, &title, &text));
    EXPECT_EQ(text, QStringLiteral("The \"GLOBAL_ADDRESS\" global integer is missing or does not work."));
}

TEST(SlaveTypeScriptTest, BoundsEndHostileScripts)
{
    // The allocation loop asks for 100000 blocks of 65536 bytes, about 6.5 GB, and the nesting
    // case opens 5000 parentheses. Every run has to come back with a failure instead of hanging or
    // taking the test process down.
    struct Case {
        const char *name;
        QString script;
    } cases[] = {
        {"allocates past the memory",
         QStringLiteral("#include <stdlib.h>\nchar *p;\nint i;\n"
                        "for (i = 0; i < 100000; i++) { p = malloc(65536); }\n")},
        {"recurses without end", QStringLiteral("int f(int n) { return f(n + 1); }\nint x = f(0);\n")},
        {"huge array", QStringLiteral("char big[100000000];\n")},
        {"deep nesting", QStringLiteral("int x = ") + QString(5000, QLatin1Char('(')) + QStringLiteral("1") +
                             QString(5000, QLatin1Char(')')) + QStringLiteral(";\n")},
        {"truncated", QStringLiteral("int takeReadings() { if (1) { return")},
    };
    for (const Case &c : cases) {
        T::Result result;
        EXPECT_FALSE(T::testScript(c.script, QString(), QStringLiteral("takeReadings();"), &result))
            << c.name;
        // Most of these scripts do not define takeReadings(), so the snippet would fail anyway.
        // Checking scriptOk shows that the script itself was stopped.
        EXPECT_FALSE(result.scriptOk) << c.name;
    }
}

TEST(SlaveTypeScriptTest, SettingsAtTheirDefaultsReachTheSnippets)
{
    // One setting per line with fields separated by bars; the defaults 2.5, abc and 4 should be
    // visible to the script as gain, tag and count.
    const QString definition = QStringLiteral("gain|Gain||0|0|||2.5\n"
                                              "tag|Tag||2|0|||abc|8\n"
                                              "count|Count||1|1|getCount|setCount|4\n");
    // A wrong value makes the script call missing(), which does not exist. Returning false would
    // not do, since a function that returns false still passes.
    const QString script = QStringLiteral("int getCount(int current) { return current; }\n"
                                          "int setCount(int v) { return 1; }\n"
                                          "int takeReadings() { if (gain != 2.5) return missing(); "
                                          "if (tag[2] != 'c') return missing(); return 1; }\n");
    EXPECT_TRUE(T::testScript(script, definition, QStringLiteral("takeReadings();")));
    // A setting whose get function is not there ends the settings; the script still ran.
    T::Result result;
    // The setting with the unknown get function comes first, so gain behind it is not set up and
    // takeReadings() fails when it uses it.
    EXPECT_FALSE(
        T::testScript(QStringLiteral("int takeReadings() { return gain > 0; }\n"),
                      QStringLiteral("count|Count||1|1|noSuchGet|setCount|4\ngain|Gain||0|0|||2.5\n"),
                      QStringLiteral("takeReadings();"), &result));
    EXPECT_TRUE(result.scriptOk);
}

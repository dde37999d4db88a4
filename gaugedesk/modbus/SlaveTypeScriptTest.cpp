/*
 * Checks a slave type's script by running it in a picoc interpreter and then calling the functions
 * the type claims to have. run does the work for the others: it sets the limits, prepares the
 * environment, parses the script, applies the settings and runs the snippets in turn. periodicTest
 * puts the snippets of the checked capabilities into one run and reports a state per box, while
 * saveTest gives each snippet a run of its own and stops at the first failure. No interpreter
 * outlives its run, so nothing carries over between tests.
 */
#include "SlaveTypeScriptTest.h"

#include "DynamicSettingsManager.h"
#include "SlaveScriptEnvironment.h"

namespace SlaveTypeScriptTest
{

// A row's index is also its place in the checked lists and in Periodic::boxes, so reordering rows
// means reordering those too. The periodic snippets share one interpreter and therefore use
// different variable names: address, name and serial.
const Capability Capabilities[CapabilityCount] = {
    {"chkCanSetAddress", "canSetAddress", "setAddress(0);", "setAddress(1);",
     "The \"setAddress()\" function is missing or does not work."},
    {"chkCanReadAddress", "canReadAddress", "getAddress();", "getAddress();",
     "The \"getAddress()\" function is missing or does not work."},
    {"chkCanSetCalibration", "canSetCalibration", "setCalibration();", "setCalibration();",
     "The \"setCalibration()\" function is missing or does not work."},
    {"chkCanReadCalibration", "canReadCalibration", "readCalibration();", "readCalibration();",
     "The \"readCalibration()\" function is missing or does not work."},
    {"chkCanSetLineVoltage", "canSetLineVoltage", "setLineVoltage(30.0);", "setLineVoltage(30.0);",
     "The \"setLineVoltage()\" function is missing or does not work."},
    {"chkCanReadLineData", "canReadLineData", "readLineData();", "readLineData();",
     "The \"readLineData()\" function is missing or does not work."},
    {"chkHasGlobalAddress", "hasGlobalAddress", "int address = GLOBAL_ADDRESS;",
     "int address = GLOBAL_ADDRESS;", "The \"GLOBAL_ADDRESS\" global integer is missing or does not work."},
    {"chkHasNewGaugeNameFunction", "hasNewGaugeNameFunction",
     "#include <stdio.h>\nchar name[32];\nnewGaugeName(1, 1, name);",
     "#include <stdio.h>\nchar name[32];\nnewGaugeName(1, 1, name);",
     "The \"getNewGaugeName()\" function is missing or does not work."},
    {"chkCanReadSerialNumber", "canReadSerialNumber",
     "#include <stdio.h>\nchar serial[32];\ngetSerialNumber(1, serial);",
     "#include <stdio.h>\nchar serial[32];\ngetSerialNumber(1, serial);",
     "The \"getSerialNumber()\" function is missing or does not work."},
};

const char RequiredSnippet[] = "takeReadings();";
const char RequiredFailureText[] = "The \"takeReadings()\" function is missing or does not work.";
const char RequiredFailureTitle[] = "Required Function Missing";
const char CapabilityFailureTitle[] = "Function Missing";

Result run(const QString &script, const QString &settingsDefinition, const QStringList &snippets)
{
    Result result;
    PicocHandle *handle = picoc_initialize(SlaveScript::MemoryBytes, SlaveScript::StackBytes);
    if (!handle) {
        // Without an interpreter the result is a failed script with this count and no snippet
        // results.
        result.statements = 1000000;
        return result;
    }
    // The limits are set before any script code runs, so they already hold for the script itself.
    picoc_set_limits(handle, SlaveScript::StatementBudget, TimeBoundMs, SlaveScript::MemoryCap);
    SlaveScript::HostStorage storage;
    if (SlaveScript::prepare(handle, SlaveScript::stubModbusFunctions(), storage)) {
        result.statements =
            picoc_parse(handle, QStringLiteral("script"), script, true, SlaveScript::StatementBudget);
        // A script that parses without an error still fails when it takes more statements than
        // allowed.
        result.scriptOk =
            picoc_error_flag(handle) == 0 && result.statements <= SlaveScript::MaxScriptStatements;
    }
    if (result.scriptOk) {
        // As on the unit: a failing settings statement ends the settings, not the script.
        DynamicSettingsManager settings(settingsDefinition, QByteArray());
        SlaveScript::runSettingsStatements(handle, settings, storage);
        // A failing snippet does not end the loop, so snippetOk gets one value per snippet and its
        // indexes match the list passed in.
        for (const QString &snippet : snippets) {
            picoc_parse(handle, QStringLiteral("test"), snippet, true, -1);
            result.snippetOk << (picoc_error_flag(handle) == 0);
        }
    }
    picoc_cleanup(handle);
    return result;
}

QString statusText(const Result &result)
{
    // The error text stands for every failed run, including a script over the statement limit or
    // an environment that could not be prepared.
    return result.scriptOk
               ? QStringLiteral("Status: OK, %1 statements run").arg(result.statements)
               : QStringLiteral("Status: COMPILE ERROR, %1 statements run").arg(result.statements);
}

QString statusStyle(const Result &result)
{
    return result.scriptOk ? QString() : QStringLiteral("background: red");
}

bool testScript(const QString &script, const QString &settingsDefinition, const QString &snippet,
                Result *result)
{
    const Result ran = run(script, settingsDefinition, {snippet});
    if (result)
        *result = ran;
    // snippetOk is empty after a failed script; value() then yields the default instead of reading
    // past the end.
    return ran.scriptOk && ran.snippetOk.value(0, false);
}

Periodic periodicTest(const QString &script, const QString &settingsDefinition, const QList<bool> &checked)
{
    QStringList snippets;
    // Maps a snippet's place in the run back to its capability. With capabilities 1 and 3 checked,
    // ran is {1, 3}, and a failure of the second snippet turns box 3 red.
    QList<int> ran;
    for (int i = 0; i < CapabilityCount; ++i) {
        if (checked.value(i, false)) {
            ran << i;
            snippets << QString::fromLatin1(Capabilities[i].periodicSnippet);
        }
    }
    Periodic periodic;
    periodic.result = run(script, settingsDefinition, snippets);
    // Unchecked capabilities are cleared as well, so a box that was red loses its colour once it
    // is unchecked.
    for (int i = 0; i < CapabilityCount; ++i)
        periodic.boxes << (periodic.result.scriptOk ? 0 : -1);
    if (periodic.result.scriptOk) {
        for (int k = 0; k < ran.size(); ++k)
            periodic.boxes[ran[k]] = periodic.result.snippetOk.value(k, false) ? 0 : 1;
    }
    return periodic;
}

bool saveTest(const QString &script, const QString &settingsDefinition, const QList<bool> &checked,
              QString *failureTitle, QString *failureText)
{
    // Returns false so that a caller can report and leave in one statement. Either pointer may be
    // null, and neither target is written when the test succeeds.
    auto fail = [&](const char *title, const char *text) {
        if (failureTitle)
            *failureTitle = QString::fromLatin1(title);
        if (failureText)
            *failureText = QString::fromLatin1(text);
        return false;
    };
    // Runs even with nothing checked. A script that fails by itself is also caught here and
    // reported with the text for the required function.
    if (!testScript(script, settingsDefinition, QString::fromLatin1(RequiredSnippet)))
        return fail(RequiredFailureTitle, RequiredFailureText);
    for (int i = 0; i < CapabilityCount; ++i) {
        if (checked.value(i, false) &&
            !testScript(script, settingsDefinition, QString::fromLatin1(Capabilities[i].saveSnippet)))
            return fail(CapabilityFailureTitle, Capabilities[i].failureText);
    }
    return true;
}

} // namespace SlaveTypeScriptTest

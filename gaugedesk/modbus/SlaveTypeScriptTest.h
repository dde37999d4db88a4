// Test runs of a slave type's script on the desktop: the unit's script environment with
// "modbus.h" over stubs that succeed, the script, its settings at their defaults, then the
// snippets that call what the type claims to have. Each run has its own interpreter.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace SlaveTypeScriptTest
{

// Milliseconds a script, a settings statement or a snippet may run.
constexpr int TimeBoundMs = 100;

// One capability the editor can claim, in the order both tests run them.
struct Capability {
    const char *checkBox;
    const char *flag;
    const char *periodicSnippet;
    const char *saveSnippet;
    const char *failureText;
};
constexpr int CapabilityCount = 9;
extern const Capability Capabilities[CapabilityCount];

// The test every save runs first.
extern const char RequiredSnippet[];
extern const char RequiredFailureText[];
extern const char RequiredFailureTitle[];
extern const char CapabilityFailureTitle[];

struct Result {
    bool scriptOk = false; // the script (and its settings) ran
    int statements = 0;    // what the interpreter returned for the script
    QList<bool> snippetOk; // per snippet, in order; empty when the script failed
};

// One test run with the snippets in order, on one interpreter.
Result run(const QString &script, const QString &settingsDefinition, const QStringList &snippets);

// "Status: OK, n statements run" or "Status: COMPILE ERROR, n statements run".
QString statusText(const Result &result);
// Empty, or "background: red" for a failed script.
QString statusStyle(const Result &result);

// One run with one snippet: true when the script and the snippet ran.
bool testScript(const QString &script, const QString &settingsDefinition, const QString &snippet,
                Result *result = nullptr);

// The periodic test: the checked capabilities' snippets in one run. For each capability the
// box style: 1 red, 0 clear, -1 keep (the script failed).
struct Periodic {
    Result result;
    QList<int> boxes;
};
Periodic periodicTest(const QString &script, const QString &settingsDefinition, const QList<bool> &checked);

// The save test: the required snippet, then each checked capability's save snippet, one run
// each; stops at the first failure. False with the box's title and text on a failure.
bool saveTest(const QString &script, const QString &settingsDefinition, const QList<bool> &checked,
              QString *failureTitle = nullptr, QString *failureText = nullptr);

} // namespace SlaveTypeScriptTest

// The start-up registrations in their fixed order.
#include "StartupRegistrations.h"

#include "PlotDefaultTables.h"

// Keeps the start-up registrations as one table of labels and function pointers, with a runner
// that walks it from front to back. The runner reads the table through the public accessor, so the
// order listed is the order run. Entries without a function are passed over and only hold their
// place.
const QList<StartupRegistration> &startupRegistrations()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and repeated calls see the same list.
    static const QList<StartupRegistration> list = {
        {"default mnemonic types", registerDefaultMnemonicTypes},
        {"default scale groups", registerDefaultScaleGroups},
        {"DGH D5251 mnemonic types", registerDGHD5251Mnemonics},
        {"VKD relay mnemonic type", registerVKDRelayMnemonics},
        {"permission name advancedFunctions", nullptr},
        {"permission name control", nullptr},
        {"permission name AVTest", nullptr},
        {"permission name diagnostics", nullptr},
        {"permission name shell", nullptr},
        {"permission name debug", nullptr},
        {"permission name testFunctionality", nullptr},
        {"permission name viewData", nullptr},
        {"permission name downloadData", nullptr},
        {"permission name changeNetwork", nullptr},
        {"permission name viewSystemTab", nullptr},
        {"Morningstar RD-1 mnemonic types", registerMorningstarRD1Mnemonics},
        {"Tarvix hub mnemonic types", registerTarvixMnemonics},
        {"units catalogue: units classes", nullptr},
        {"units catalogue: default units class", nullptr},
        {"units catalogue: default conversion", nullptr},
        {"units catalogue: conversions", nullptr},
        {"units catalogue: second default conversion", nullptr},
        {"units catalogue: empty default text", nullptr},
        {"units catalogue: second empty default text", nullptr},
        {"wireless board mnemonic types", registerWirelessMnemonics},
    };
    return list;
}

void runStartupRegistrations()
{
    // The pointer is tested first because calling a null one would crash.
    for (const StartupRegistration &registration : startupRegistrations())
        if (registration.run)
            registration.run();
}

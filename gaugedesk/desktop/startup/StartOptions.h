// The command line of gaugedesk: every argument (the program path included) is compared
// exactly; anything unknown is ignored.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

struct StartOptions {
    bool messagesToStderr = false; // "--stderr"
    bool autoQuit = false;         // "--autoquit"
    QString autoConnectHost;       // "--autoconnect <host>"

    static StartOptions parse(const QStringList &arguments);
};

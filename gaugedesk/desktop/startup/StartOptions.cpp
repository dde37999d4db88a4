#include "StartOptions.h"

StartOptions StartOptions::parse(const QStringList &arguments)
{
    StartOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--stderr")) {
            options.messagesToStderr = true;
        } else if (a == QLatin1String("--autoquit")) {
            options.autoQuit = true;
        } else if (a == QLatin1String("--autoconnect")) {
            // The host follows; the last "--autoconnect" wins. Without a host it is ignored.
            if (i + 1 < arguments.size()) {
                options.autoConnectHost = arguments.at(i + 1);
                ++i;
            }
        }
    }
    return options;
}

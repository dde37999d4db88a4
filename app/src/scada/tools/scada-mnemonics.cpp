// scada-mnemonics: prints the mnemonic changes that scada publishes, decoded as name = value.
// Usage: scada-mnemonics [--count N] [--timeout-ms MS]
#include "PubSubInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// A signal handler may portably write only a volatile sig_atomic_t, so it just sets this flag and
// the main loop does the stopping.
volatile std::sig_atomic_t g_stop = 0;
long g_printed = 0;

void handleStop(int)
{
    g_stop = 1;
}

// Called by the bus for a record; the context is the bus object main() registered, needed to turn
// the token id into a name. Numeric records hold the name without terminator and then a 4-byte
// little-endian value: with 10 bytes, the first 6 are the name.
void print(void *context, PubSubMessage *record)
{
    auto *bus = static_cast<PubSubInterface *>(context);
    const QString token = bus->tokenName(record->tokenID);
    const char *data = record->data();
    const int length = record->dataLength();
    if (token == QLatin1String("MnemonicChanged.float") && length >= 4) {
        std::printf("%.*s = %g\n", length - 4, data, double(qFromLittleEndian<float>(data + length - 4)));
    } else if (token == QLatin1String("MnemonicChanged.int") && length >= 4) {
        std::printf("%.*s = %d\n", length - 4, data, int(qFromLittleEndian<qint32>(data + length - 4)));
    } else if (token == QLatin1String("MnemonicChanged.Text")) {
        const void *nul = std::memchr(data, 0, size_t(length));
        const int nameLength = nul ? int(static_cast<const char *>(nul) - data) : length;
        // Text records hold the name, a NUL, four bytes that are not printed, and the text.
        // Without a NUL nameLength equals length, so this test drops that record too.
        if (nameLength + 5 > length)
            return;
        const char *text = data + nameLength + 5;
        std::printf("%.*s = \"%.*s\"\n", nameLength, data,
                    int(strnlen(text, size_t(length - nameLength - 5))), text);
    } else {
        return;
    }
    // Flushed for each line so that a reader on a pipe sees a change at once.
    std::fflush(stdout);
    ++g_printed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Negative means no limit, for the count as well as the timeout.
    long count = -1;
    long timeoutMs = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--timeout-ms"))
            timeoutMs = std::atol(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: scada-mnemonics [--count N] [--timeout-ms MS]\n");
            return 2;
        }
    }
    std::signal(SIGINT, handleStop);
    std::signal(SIGTERM, handleStop);

    PubSubInterface bus;
    if (!bus.initialize(QStringLiteral("scada-mnemonics"), print, &bus, 0, 0, 0)) {
        std::fprintf(stderr, "scada-mnemonics: cannot reach the bus\n");
        return 1;
    }
    for (const char *token : {"MnemonicChanged.float", "MnemonicChanged.int", "MnemonicChanged.Text"})
        bus.addWantedToken(QString::fromLatin1(token));
    // Printed only after the tokens are requested, so a calling script can wait for this line
    // before it causes changes.
    std::printf("ready\n");
    std::fflush(stdout);

    QElapsedTimer timer;
    timer.start();
    while (!g_stop && (count < 0 || g_printed < count)) {
        // The time runs from the start of the loop and is not restarted by a message. Running out
        // gives exit code 1, while a reached count or a signal gives 0.
        if (timeoutMs >= 0 && timer.elapsed() > timeoutMs)
            return 1;
        if (bus.readWaitingMessages(100000) < 0)
            return 1;
    }
    return 0;
}

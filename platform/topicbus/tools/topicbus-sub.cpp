// topicbus-sub: wants tokens and prints every record that arrives on them.
#include "Message.h"
#include "PubSubInterface.h"
#include "ToolOptions.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace
{

// Wants each token named on the command line and prints what arrives until enough records came,
// the time ran out or a signal asked to quit. The library calls printRecord, which prints and
// counts; the loop in main watches the count, the clock and this flag. With --thread the callback
// runs on the reader thread and main only waits; otherwise main's own read call delivers the
// records.
volatile sig_atomic_t g_quit = 0;
// Atomic because in thread mode the reader thread adds to it while main reads it.
std::atomic<long> g_received{0};

void handleQuit(int)
{
    // Only sets the flag, as little else is allowed in a signal handler; main notices it at its
    // next loop check.
    g_quit = 1;
}

void usage()
{
    fprintf(stderr, "usage: topicbus-sub [--count N] [--timeout-ms MS] [--thread] TOKEN...\n"
                    "  prints each record on the tokens; ends after N records (default: on a\n"
                    "  signal) or fails after MS milliseconds without reaching N\n");
}

// Text when the payload is printable, otherwise hexadecimal.
std::string render(const char *data, int length)
{
    bool printable = true;
    for (int i = 0; i < length && printable; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        // A zero byte is accepted only at the very end, as a C string's terminator: "hi" plus zero
        // prints as text, while a, zero, b comes out as 610062. An empty payload counts as text
        // and prints as "".
        printable = (c >= 0x20 && c < 0x7f) || (c == 0 && i == length - 1);
    }
    if (printable) {
        int textLength = (length > 0 && data[length - 1] == 0) ? length - 1 : length;
        return "\"" + std::string(data, size_t(textLength)) + "\"";
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < length; ++i) {
        // Without the unsigned cast, bytes from 0x80 up could give a negative index where char is
        // signed.
        hex += digits[static_cast<unsigned char>(data[i]) >> 4];
        hex += digits[static_cast<unsigned char>(data[i]) & 15];
    }
    return hex;
}

std::string renderMessage(const Message &message)
{
    std::string text = "message " + std::to_string(message.command()) + " \"" + message.formatString() + "\"";
    for (int i = 0; i < message.parameterCount(); ++i) {
        text += ' ';
        switch (message.parameterType(i)) {
        case Message::TypeFloat:
            text += std::to_string(message.parameterAsFloat(i));
            break;
        case Message::TypeString:
            text += std::string("\"") + message.parameterAsString(i) + "\"";
            break;
        case Message::TypeBlob:
        case Message::TypeInt32Array:
            // Blobs and arrays show only their size, which keeps each record on one line.
            text += "[" + std::to_string(message.parameterSize(i)) + " bytes]";
            break;
        default:
            text += std::to_string(message.parameterAsInt32(i));
        }
    }
    return text;
}

void printRecord(void *context, PubSubMessage *record)
{
    // The context is the interface itself, as main passed it to initialize.
    PubSubInterface *bus = static_cast<PubSubInterface *>(context);
    QByteArray name = bus->tokenName(record->tokenID).toLatin1();
    Message message;
    // Every payload is first tried as a Message; when construct refuses it, the raw bytes are
    // shown.
    std::string body = message.construct(record->data(), record->dataLength())
                           ? renderMessage(message)
                           : render(record->data(), record->dataLength());
    printf("topicbus-sub: %s [%d bytes] %s\n", name.constData(), record->dataLength(), body.c_str());
    fflush(stdout);
    // Counted after printing, so main cannot see the last record counted before its line is out.
    ++g_received;
}

} // namespace

int main(int argc, char **argv)
{
    ToolOptions options(argc, argv, {"--count", "--timeout-ms"});
    long count = options.number("--count", 0);
    long timeout = options.number("--timeout-ms", 0);
    // A count or timeout of 0 means no limit, so only negative values, which include malformed
    // ones, are refused.
    if (!options.error.empty() || options.words.empty() || count < 0 || timeout < 0) {
        usage();
        return 2;
    }
    signal(SIGINT, handleQuit);
    signal(SIGTERM, handleQuit);

    PubSubInterface bus;
    if (!bus.initialize(QStringLiteral("topicbus-sub"), printRecord, &bus, 131072, 65536, 0)) {
        fprintf(stderr, "topicbus-sub: cannot join the bus\n");
        return 1;
    }
    for (const std::string &token : options.words) {
        if (!bus.addWantedToken(QString::fromStdString(token))) {
            fprintf(stderr, "topicbus-sub: cannot want %s\n", token.c_str());
            return 1;
        }
    }
    // In thread mode the callback runs on the reader thread.
    bool threadMode = options.flag("--thread");
    // Started only after all tokens are wanted. The early returns need no stop(), since the
    // destructor of bus ends the thread.
    if (threadMode && !bus.start()) {
        fprintf(stderr, "topicbus-sub: reader thread not started\n");
        return 1;
    }
    // Printed and flushed once the tokens are wanted, so a script can wait for this line before it
    // publishes.
    printf("topicbus-sub: ready\n");
    fflush(stdout);

    const quint32 started = PubSubInterface::getSystemTicks();
    // One read can deliver several waiting records, so with a count of 1 more than one may be
    // printed before this check.
    while (!g_quit && (count == 0 || g_received < count)) {
        // The unsigned difference survives the wrap of the tick counter.
        if (timeout > 0 && quint32(PubSubInterface::getSystemTicks() - started) >= quint32(timeout)) {
            fprintf(stderr, "topicbus-sub: %ld of %ld records before the time-out\n", g_received.load(),
                    count);
            return 1;
        }
        // Both waits last at most 100 ms, one given in milliseconds and the other in microseconds,
        // so the flag and the time-out are looked at regularly. Thread mode never yields a
        // negative result here.
        int result = threadMode ? (bus.waitForMessage(100) ? 1 : 0) : bus.readWaitingMessages(100000);
        if (result < 0) {
            fprintf(stderr, "topicbus-sub: bus lost (%d)\n", result);
            return 1;
        }
    }
    // Joins the reader thread if there is one, letting a callback in progress finish its output.
    bus.stop();
    return 0;
}

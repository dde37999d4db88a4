// topicbus-pub: sends numbered records on a token, as text or as Messages.
#include "Message.h"
#include "PubSubInterface.h"
#include "ToolOptions.h"

#include <cstdio>
#include <string>
#include <time.h>

namespace
{

// Parses the command line, joins the bus without a callback, then sends the records one by one,
// numbered from 1, and stops at the first failure. Wrong usage ends with status 2, a failure to
// join, build or send with 1. A count of 0 joins the bus and sends nothing.
void usage()
{
    fprintf(stderr, "usage: topicbus-pub [--count N] [--interval-ms MS] [--message] TOKEN TEXT\n"
                    "  sends N records (default 1) on TOKEN: \"TEXT #n\", or with --message a\n"
                    "  Message of command 1, format \"iS\" (n, TEXT)\n");
}

void pause(long milliseconds)
{
    // Split because the nanosecond part must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in delay, so the next
    // round sleeps only the rest.
    while (nanosleep(&delay, &delay) != 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    ToolOptions options(argc, argv, {"--count", "--interval-ms"});
    long count = options.number("--count", 1);
    long interval = options.number("--interval-ms", 0);
    // number() gives -1 for a malformed value, so the sign checks catch that as well.
    if (!options.error.empty() || options.words.size() != 2 || count < 0 || interval < 0) {
        usage();
        return 2;
    }
    const std::string &token = options.words[0];
    const std::string &text = options.words[1];

    PubSubInterface bus;
    if (!bus.initialize(QStringLiteral("topicbus-pub"), nullptr, nullptr, 0, 0, 0)) {
        fprintf(stderr, "topicbus-pub: cannot join the bus\n");
        return 1;
    }
    for (long n = 1; n <= count; ++n) {
        int result;
        if (options.flag("--message")) {
            Message message;
            // The cast matters: the value must have the 32-bit size that "i" stands for in the
            // format.
            if (!message.construct(1, "iS", qint32(n), text.c_str())) {
                fprintf(stderr, "topicbus-pub: message not built: %s\n", message.errorString());
                return 1;
            }
            result = bus.sendTokenMessage(token.c_str(), message);
        } else {
            std::string payload = text + " #" + std::to_string(n);
            result = bus.sendToken(token.c_str(), payload.data(), int(payload.size()));
        }
        // Sends do not wait for the bus by default, so an error here may belong to the record
        // before this one.
        if (result < 0) {
            fprintf(stderr, "topicbus-pub: send failed (%d)\n", result);
            return 1;
        }
        printf("topicbus-pub: sent %s #%ld\n", token.c_str(), n);
        fflush(stdout);
        // No pause after the last record: three records at 100 ms take two pauses.
        if (interval > 0 && n < count)
            pause(interval);
    }
    return 0;
}

// The replies and unasked messages the desktop reads: per command and reader the formats it
// accepts, written once. A message whose format fits none is logged and dropped before a
// handler reads its parameters.
#pragma once

class Message;

namespace ReplyFormats
{

// The code that reads a command's parameters.
enum class Reader {
    Connection,       // the connection's dispatcher
    Card,             // the card controllers (gauge lines and simulator, inputs, relays, hub, wireless)
    ModbusMasterCard, // the MODBUS master card where its layout differs from the other cards'
    Downloads,        // the download manager (file transfers, listings, configuration backups)
};

// One command as one reader takes it. `formats` holds the accepted formats separated by "|";
// a format ending in "*" accepts any longer format that begins with it ("" is the bare reply).
struct Row {
    int command;
    Reader reader;
    const char *name; // the command's name in the log line
    const char *formats;
};

// Every row; `count` receives their number.
const Row *rows(int *count);
// The row of a command for a reader; null when that reader takes no parameters of it.
const Row *find(int command, Reader reader);
// True when the message's format is one the row accepts.
bool fits(const Row &row, const Message &message);
// True when the message has a row for the reader and fits it; no line is written.
bool fits(const Message &message, Reader reader);
// As fits, but a message that does not fit (or has no row) is logged:
// "<NAME> : BAD RETURN (format "<seen>")".
bool check(const Message &message, Reader reader);

} // namespace ReplyFormats

/*
 * Turns the entries of a traffic log into lines of rich text. entryLine passes the bytes of a read
 * or write entry to decode, which gathers them per direction until a MODBUS TCP frame is whole and
 * then has frameText describe it; dump shows the entry's own bytes on the same line. A partial
 * frame is carried from one call to the next, so entries must come in the order they were logged.
 * The helpers return finished markup, which must not be escaped again.
 */
#include "SerialLogDecoder.h"

#include "SerialLogText.h"

#include <QDateTime>

namespace
{

const char Unsupported[] = " <b><i>&lt;parse unsupported&gt;</i></b>";

// Reads a big-endian 16-bit field: bytes 01 2C give 300. Both bytes must exist, so callers check
// the size first. The quint8 casts keep a byte such as 0xFF from being sign-extended.
int word(const QByteArray &bytes, int at)
{
    return (quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1));
}

// Bytes outside printable ASCII are set in bold, which tells a real line feed from a logged
// backslash and n. Neighbours share one bold run, tracked by the flag: A, CR, LF, B gives a single
// run holding \r\n between two plain letters.
QString escapedText(const QByteArray &bytes)
{
    QString out;
    bool bold = false;
    for (const char c : bytes) {
        const quint8 u = quint8(c);
        if (u >= 0x20 && u <= 0x7e) {
            if (bold) {
                out += QStringLiteral("</b>");
                bold = false;
            }
            switch (c) {
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            default:
                out += QLatin1Char(c);
            }
            continue;
        }
        if (!bold) {
            out += QStringLiteral("<b>");
            bold = true;
        }
        switch (u) {
        case 7:
            out += QStringLiteral("\\a");
            break;
        case 8:
            out += QStringLiteral("\\b");
            break;
        case 12:
            out += QStringLiteral("\\f");
            break;
        case 10:
            out += QStringLiteral("\\n");
            break;
        case 13:
            out += QStringLiteral("\\r");
            break;
        case 9:
            out += QStringLiteral("\\t");
            break;
        case 11:
            out += QStringLiteral("\\v");
            break;
        default:
            out += QLatin1Char('.');
        }
    }
    // Input that ends in an unprintable byte leaves the run open.
    if (bold)
        out += QStringLiteral("</b>");
    return out;
}

QString requestText(int function, const QByteArray &frame)
{
    switch (function) {
    case 1:
        return QStringLiteral("=<i>Read coil status</i>");
    case 2:
        return QStringLiteral("=<i>Read input status</i>");
    case 3:
    case 4: {
        const QString name =
            function == 3 ? QStringLiteral("Read holding registers") : QStringLiteral("Read input registers");
        // decode checks a frame only against its own length field, so a whole frame can still end
        // before the register and count.
        if (frame.size() < 12)
            return QStringLiteral("=<i>%1</i>").arg(name);
        // The frame holds a zero-based offset. Offset 16 shows as 40017 for function 3 and as
        // 30017 for function 4, with raw 16 beside it.
        const int reg = word(frame, 8);
        return QStringLiteral("=<i>%1</i> reg:<b>%2</b>(raw:<b>%3</b>) count:<b>%4</b>(16bit registers)")
            .arg(name)
            .arg((function == 3 ? 40001 : 30001) + reg)
            .arg(reg)
            .arg(word(frame, 10));
    }
    case 5:
        return QStringLiteral("=<i>Force single coil</i>");
    case 6:
        return QStringLiteral("=<i>Preset single register</i>");
    case 15:
        return QStringLiteral("=<i>Force multiple coils</i>");
    case 16:
        return QStringLiteral("=<i>Preset multiple registers</i>");
    default:
        return QString::fromLatin1(Unsupported);
    }
}

QString answerText(int function, const QByteArray &frame)
{
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        static const char *const names[] = {"Read coil status", "Read input status", "Read holding registers",
                                            "Read input registers"};
        // The case labels bound function to 1..4, which keeps the index inside the table.
        const QString name = QString::fromLatin1(names[function - 1]);
        if (frame.size() < 9)
            return QStringLiteral("=<i>%1</i>").arg(name);
        // Byte 8 counts data bytes, and a register takes two: 100 bytes are shown as 50 registers.
        const int count = quint8(frame.at(8));
        if (function <= 2)
            return QStringLiteral("=<i>%1</i> bytes:<b>%2</b>").arg(name).arg(count);
        return QStringLiteral("=<i>%1</i> bytes:<b>%2</b>(<b>%3 16bit registers</b>)")
            .arg(name)
            .arg(count)
            .arg(count / 2);
    }
    case 5:
        return QStringLiteral("=Force single coil");
    case 6:
        return QStringLiteral("=Preset single register");
    case 15:
        return QStringLiteral("=Force multiple coils");
    case 16:
        return QStringLiteral("=Preset multiple registers");
    // An exception answer has the high bit of its function code set, such as 0x83 for function 3,
    // so it ends up here too.
    default:
        return QString::fromLatin1(Unsupported);
    }
}

} // namespace

bool SerialLogDecoder::isRequest(quint8 protocol)
{
    return protocol == LogProtocolMODBUS_TCP_Master;
}

QString SerialLogDecoder::dump(quint8 protocol, const QByteArray &bytes)
{
    switch (protocol) {
    case LogProtocolSerialStreamer_Master:
    case LogProtocolSerialWITS_L0_Master:
    case LogProtocolError:
    case LogProtocolPortSettings:
    case LogProtocolDebugMessage:
        return escapedText(bytes);
    case LogProtocolMODBUS_TCP_Slave: {
        QString hex = QString::fromLatin1(bytes.toHex());
        // Positions count hex digits and run from right to left, so an insertion does not move the
        // places still to come. 000100000003018302 becomes 0001 0000 0003 01 83 02, with the
        // function code 83 in bold.
        const struct {
            int at;
            const char *text;
        } separators[] = {{18, " "}, {16, "</b> "}, {14, " <b>"}, {12, " "}, {8, " "}, {4, " "}};
        for (const auto &s : separators) {
            // The first pass pads a short entry to 18 digits, after which the text is long enough
            // for the remaining positions.
            if (hex.size() < s.at)
                hex = hex.leftJustified(s.at, QLatin1Char(' '));
            hex.insert(s.at, QString::fromLatin1(s.text));
        }
        return hex;
    }
    default:
        return QString::fromLatin1(bytes.toHex());
    }
}

QString SerialLogDecoder::frameText(bool request, const QByteArray &frame)
{
    if (frame.size() < 8)
        return QString();
    // QString::arg fills the lowest-numbered placeholder left, so the fourth value lands in %5
    // although there is no %4.
    const QString head = QStringLiteral("TID:%1 LEN:<b>%2</b> UNIT:<b>%3</b> FC:<b>%5</b>")
                             .arg(word(frame, 0))
                             .arg(word(frame, 4))
                             .arg(quint8(frame.at(6)))
                             .arg(quint8(frame.at(7)));
    const int function = quint8(frame.at(7));
    if (request)
        return head + requestText(function, frame);
    return head + answerText(function, frame) + QStringLiteral("<br>");
}

QString SerialLogDecoder::decode(quint8 type, quint8 protocol, const QByteArray &bytes)
{
    Direction &direction = type == LogTypeRead ? m_received : m_sent;
    // Bytes kept from another protocol cannot be the start of this one's frame.
    if (protocol != direction.protocol)
        direction.bytes.clear();
    direction.protocol = protocol;
    direction.bytes += bytes;
    if (protocol != LogProtocolMODBUS_TCP_Slave && protocol != LogProtocolMODBUS_TCP_Master) {
        direction.bytes.clear();
        return QString();
    }
    if (direction.bytes.size() < 8)
        return QString();
    const int length = word(direction.bytes, 4);
    const int size = int(direction.bytes.size());
    // The length field counts from the unit id on, so a frame has length + 6 bytes: length 7 means
    // 13. The minimum of 2 covers the unit id and function code that frameText reads. A nonzero
    // protocol id, or more bytes than one frame, drops the whole buffer and the next entry starts
    // afresh.
    if (word(direction.bytes, 2) != 0 || length < 2 || length > MaxFrameLength || size > length + 6) {
        direction.bytes.clear();
        return QString();
    }
    if (size < length + 6)
        return QString(); // the rest of the frame follows
    const QString text = frameText(isRequest(protocol), direction.bytes);
    direction.bytes.clear();
    return text;
}

QString SerialLogDecoder::entryLine(quint32 time, quint8 type, quint8 protocol, const QByteArray &bytes)
{
    QString decoded;
    if (type == LogTypeRead || type == LogTypeWrite)
        decoded = decode(type, protocol, bytes);
    // The dump is inserted last because logged text may hold a percent sign and a digit, which a
    // later arg would take for a placeholder.
    QString line =
        QStringLiteral("<i>%1</i> <b>%2/%3</b> %4 bytes : [%5]")
            .arg(QDateTime::fromSecsSinceEpoch(qint64(time)).toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
                 logTypeText(type), logProtocolText(protocol))
            .arg(bytes.size())
            .arg(dump(protocol, bytes));
    if (!decoded.isEmpty())
        line += QStringLiteral("<br>&nbsp;&nbsp;&nbsp;&nbsp;%1").arg(decoded);
    return line;
}

/*
 * Converts one port's settings between the form's values and the XML document of the unit. write()
 * builds the document, choosing the elements by the kind of port; save() checks the port and hands
 * those bytes to a staged file; read() goes the other way and lays the elements it finds over the
 * settings passed in. Both directions share SerialTypeTexts and baudRates(), so reordering either
 * one changes what a stored index means.
 */
#include "MODBUSPortFile.h"

#include "StagedFile.h"

#include <QBuffer>
#include <QList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// "type" texts of the serial port types, by type index.
const char *const SerialTypeTexts[MODBUSPortSettings::TypeCount] = {
    "RTU",         "ASCII",      "sondereader",   "voltsampler", "chargewatch",
    "streamrelay", "linepoller", "witsfeeder-l0", "Tarvix",      "vkd-relay"};

// Gives the number a text starts with, or -1 when it starts with none: "9600 baud" gives 9600.
// Nine digits at most are taken, so toInt() cannot overflow, and the test against 128 keeps out
// the digits of other scripts, which isDigit() accepts.
int leadingNumber(const QString &text)
{
    int digits = 0;
    while (digits < text.size() && digits < 9 && text.at(digits).isDigit() && text.at(digits).unicode() < 128)
        ++digits;
    return digits ? text.left(digits).toInt() : -1;
}

// Unlike leadingNumber(), the whole text must be a decimal number in int range: "12abc" and an
// empty text both give the fallback.
int integerOr(const QString &text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

} // namespace

// The addresses compare as typed, so "1" and "01" differ although write() gives the same number
// for both. A new field has to be added here too, or a change to it goes unnoticed.
bool MODBUSPortSettings::operator==(const MODBUSPortSettings &other) const
{
    return enabled == other.enabled && type == other.type && slaveAddress == other.slaveAddress &&
           slaveId == other.slaveId && baudIndex == other.baudIndex && parity == other.parity &&
           rtsMode == other.rtsMode && endianMode == other.endianMode && portType == other.portType;
}

namespace MODBUSPortFile
{

bool isValidPort(int port)
{
    return port >= TCPServerPort && port <= TCPMasterPort;
}

bool isSerialPort(int port)
{
    // Port 5 belongs to the TCP master, so the serial range stops just below it.
    return port >= 0 && port < TCPMasterPort;
}

QString fileName(int port)
{
    if (port == TCPServerPort)
        return QStringLiteral("modbus-port-tcp.xml");
    if (port == TCPMasterPort)
        return QStringLiteral("modbus-port-master-tcp.xml");
    if (isSerialPort(port))
        return QStringLiteral("modbus-port-serial%1.xml").arg(port);
    return QString();
}

const QList<int> &baudRates()
{
    // baudIndex is a position in this list, so a new rate belongs at the end if existing indexes
    // are to keep their meaning.
    static const QList<int> rates = {9600, 19200, 38400, 57600, 115200};
    return rates;
}

QByteArray write(int port, const MODBUSPortSettings &settings)
{
    const bool serial = isSerialPort(port);
    // The clamp keeps the lookup in SerialTypeTexts inside the array: a type of 12 is written as
    // type 9. The settings themselves stay as they are.
    const int type = qBound(0, settings.type, MODBUSPortSettings::TypeCount - 1);
    // The Morningstar poller and the relay card run at fixed line settings.
    const bool fixedLine =
        type == MODBUSPortSettings::MorningstarRD1 || type == MODBUSPortSettings::RelayCard;

    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("process"));
    writer.writeTextElement(QStringLiteral("enabled"),
                            settings.enabled ? QStringLiteral("1") : QStringLiteral("0"));
    QString typeText;
    if (port == TCPServerPort)
        typeText = QStringLiteral("TCP");
    else if (port == TCPMasterPort)
        typeText = QStringLiteral("netpoller");
    else
        typeText = QString::fromLatin1(SerialTypeTexts[type]);
    writer.writeTextElement(QStringLiteral("type"), typeText);
    if (serial) {
        writer.writeTextElement(QStringLiteral("port"), QString::number(port));
        const int rts = qBound(0, settings.rtsMode, 3);
        // An index outside the list falls back to the first rate, 9600.
        const int baud = baudRates().value(settings.baudIndex, baudRates().first());
        const char *parity = settings.parity == MODBUSPortSettings::ParityEven  ? "e"
                             : settings.parity == MODBUSPortSettings::ParityOdd ? "o"
                                                                                : "n";
        // For a fixed-line type the user's RTS mode, baud rate and parity are passed over, and 0,
        // 9600 and "n" are written in their place.
        writer.writeTextElement(QStringLiteral("rs485"), QString::number(fixedLine ? 0 : rts));
        writer.writeTextElement(QStringLiteral("baud"), QString::number(fixedLine ? 9600 : baud));
        writer.writeTextElement(QStringLiteral("parity"), QString::fromLatin1(fixedLine ? "n" : parity));
    }
    if (port != TCPMasterPort) {
        // The typed text becomes a number here. Spaces around it are dropped, and text that is no
        // number, or none at all, is written as 0.
        writer.writeTextElement(QStringLiteral("slave-address"),
                                QString::number(integerOr(settings.slaveAddress.trimmed(), 0)));
        writer.writeTextElement(QStringLiteral("slave-id"),
                                QString::number(integerOr(settings.slaveId.trimmed(), 0)));
    }
    writer.writeTextElement(QStringLiteral("endian-mode"),
                            QString::number(qBound(0, settings.endianMode, 7)));
    if (serial) {
        // Written for this one type; read() has no branch for the element and passes over it.
        if (type == MODBUSPortSettings::ZirUduG6)
            writer.writeTextElement(QStringLiteral("stop-bits"), QStringLiteral("1"));
        writer.writeTextElement(QStringLiteral("port-type"), settings.portType == MODBUSPortSettings::RS232
                                                                 ? QStringLiteral("RS232")
                                                                 : QStringLiteral("RS485/RS422"));
    }
    writer.writeEndElement();
    // The writer opens with a line break when no declaration precedes the root, and ends
    // without one.
    if (document.startsWith('\n'))
        document.remove(0, 1);
    // Ends the last line, so the document closes with a line break.
    document += '\n';
    return document;
}

bool save(const QString &path, int port, const MODBUSPortSettings &settings, QString *error)
{
    // Refuses before anything is written. The error pointer may be null, so it is tested before
    // use.
    if (path.isEmpty() || !isValidPort(port)) {
        if (error)
            *error = QStringLiteral("no port settings file for port %1").arg(port);
        return false;
    }
    return StagedFile::writeAll(path, write(port, settings), error);
}

bool read(QIODevice *device, MODBUSPortSettings &settings)
{
    QXmlStreamReader reader(device);
    // Any root element is accepted, as its name is not compared. Without one the settings are
    // untouched.
    if (!reader.readNextStartElement())
        return false;
    bool portTypeRead = false;
    bool enabledRead = false;
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        // Reads to the element's end tag and drops nested elements, so the next turn of the loop
        // starts at its sibling.
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        // Malformed XML stops the loop. Values taken from earlier elements stay, and the function
        // still returns true.
        if (reader.hasError())
            break;
        if (name == QLatin1String("type")) {
            // The TCP server's document names no serial type, so the type already in the settings
            // is kept.
            if (text.compare(QLatin1String("TCP"), Qt::CaseInsensitive) == 0)
                continue;
            // RTU is the answer for a text not in the table, "netpoller" included, which is why
            // the search starts one past it. These texts must match in case, unlike "TCP".
            int type = MODBUSPortSettings::RTU;
            for (int i = MODBUSPortSettings::ASCII; i < MODBUSPortSettings::TypeCount; ++i) {
                if (text == QLatin1String(SerialTypeTexts[i]))
                    type = i;
            }
            settings.type = type;
        } else if (name == QLatin1String("enabled")) {
            enabledRead = true;
            settings.enabled = integerOr(text, 0) != 0;
        } else if (name == QLatin1String("baud")) {
            // A missing number gives -1 and an unlisted rate is not found; either way the earlier
            // baudIndex stays. "38400" gives index 2.
            const int index = int(baudRates().indexOf(leadingNumber(text)));
            if (index >= 0)
                settings.baudIndex = index;
        } else if (name == QLatin1String("rs485")) {
            const int mode = integerOr(text, -1);
            // Anything but 0, 1 or 2 reads as 3, always off, including text that is no number.
            settings.rtsMode = mode >= 0 && mode <= 2 ? mode : 3;
        } else if (name == QLatin1String("endian-mode")) {
            const int mode = integerOr(text, -1);
            settings.endianMode = mode >= 0 && mode <= 7 ? mode : 0;
        } else if (name == QLatin1String("parity")) {
            // The first letter decides, in lower case. Whatever starts with neither "n" nor "o",
            // even an empty text, reads as even parity.
            if (text.startsWith(QLatin1Char('n')))
                settings.parity = MODBUSPortSettings::ParityNone;
            else if (text.startsWith(QLatin1Char('o')))
                settings.parity = MODBUSPortSettings::ParityOdd;
            else
                settings.parity = MODBUSPortSettings::ParityEven;
        } else if (name == QLatin1String("slave-address")) {
            settings.slaveAddress = text;
        } else if (name == QLatin1String("slave-id")) {
            settings.slaveId = text;
        } else if (name == QLatin1String("port-type")) {
            portTypeRead = true;
            // The prefix is enough to match the "RS485/RS422" that write() produces; other texts
            // read as RS232.
            settings.portType = text.startsWith(QLatin1String("RS485"), Qt::CaseInsensitive)
                                    ? MODBUSPortSettings::RS485
                                    : MODBUSPortSettings::RS232;
        }
    }
    // Without the element the port type follows from the RTS mode: 0 means RS232, the others
    // RS485. This waits until after the loop because "rs485" may stand anywhere in the document.
    if (!portTypeRead)
        settings.portType = settings.rtsMode == 0 ? MODBUSPortSettings::RS232 : MODBUSPortSettings::RS485;
    // The unit runs a port whose file has no "enabled" element; a save must not switch it off.
    if (!enabledRead && !reader.hasError())
        settings.enabled = true;
    return true;
}

bool read(const QByteArray &document, MODBUSPortSettings &settings)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    return read(&buffer, settings);
}

} // namespace MODBUSPortFile

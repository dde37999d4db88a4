// Serial feeds: mnemonic intake and paced writes.
#include "SerialFeedProcess.h"

#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <cerrno>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

// Takes mnemonic values from bus records and writes output bytes to the serial line. A record
// passes a token-name check, decoding and a value-name check before storeMnemonic, which the
// derived feed supplies, receives it. sendData runs apart from that path and blocks its caller for
// the whole transmission and the pauses around it.
SerialUnitProcess::Features serialFeedFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 19200;
    features.parity = 1;
    features.stopBits = 1;
    return features;
}

// The group makes ^ and $ bind to every alternative: rules A1 and B2 give ^(?:A1|B2|Sambient)$, so
// XA1 is refused.
SerialFeedProcess::SerialFeedProcess(const ProcessProfile &profile, const QStringList &nameRules,
                                     int logProtocol, Clock &clock)
    : SerialUnitProcess(profile, serialFeedFeatures(), clock),
      m_names(QStringLiteral("^(?:%1|Sambient)$").arg(nameRules.join(QLatin1Char('|')))),
      m_logProtocol(logProtocol)
{
}

bool SerialFeedProcess::acceptsName(const QString &name) const
{
    return m_names.match(name).hasMatch();
}

bool SerialFeedProcess::takeMnemonic(const QString &tokenName, const QByteArray &payload)
{
    StreamMnemonicRecord record;
    if (!decodeMnemonicRecord(tokenName, payload, &record) || !acceptsName(record.name))
        return false;
    storeMnemonic(record);
    return true;
}

bool SerialFeedProcess::takeRecord(const PubSubMessage &record)
{
    PubSubInterface *bus = pubSubInterface();
    if (!bus)
        return false;
    const QString name = bus->tokenName(record.tokenID);
    if (!name.startsWith(QLatin1String("MnemonicChanged.")))
        return false;
    // A mnemonic token counts as handled even when it is empty or its value is refused.
    if (record.dataLength() > 0)
        takeMnemonic(name, QByteArray(static_cast<const char *>(record.data()), record.dataLength()));
    return true;
}

int SerialFeedProcess::sendData(const QByteArray &bytes)
{
    const int fd = port().fd();
    const int mode = rs485Mode();
    usleep(1250);
    tcflush(fd, TCIFLUSH);
    if (mode == 1)
        port().rts_enable(0);
    else if (mode == 2)
        port().rts_enable(1);
    sched_yield();
    int written = 0;
    // One write may take only part of the bytes, so the loop resumes at written; an interrupted
    // call is repeated.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += int(count);
    }
    // Drained before the direction turns around; the wait then keeps the line's pace.
    tcdrain(fd);
    portLog(LogTypeWrite, m_logProtocol, bytes.constData(), int(bytes.size()));
    // Ten bytes wait 10 * 575 + 4000 = 9750 microseconds; an 11-bit character at 19200 baud lasts
    // about 573.
    usleep(useconds_t(bytes.size() * 575 + 4000));
    if (mode == 1)
        port().rts_enable(1);
    else if (mode == 2)
        port().rts_enable(0);
    usleep(50000);
    return 1;
}

/*
 * Moves bytes between the modem's descriptor and its callers. receive() gathers single-byte reads
 * into one chunk and, while the line is idle, lets the modem or the process handle its waiting
 * messages; send() loops until the whole buffer is written. The two static callbacks turn a
 * context pointer back into the object, so the context must be a SerialIO that is still alive.
 * setFDs() has to come first: without a descriptor receive() just waits out its timeout and send()
 * returns -1.
 */
#include "SerialIO.h"

#include "CellModem.h"
#include "LinkProcess.h"
#include "ModemReplies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

int SerialIO::receiveCallback(void *context, char *buffer, int maxLength, int timeout)
{
    return static_cast<SerialIO *>(context)->receive(buffer, maxLength, timeout);
}

int SerialIO::sendCallback(void *context, const char *buffer, int length)
{
    return static_cast<SerialIO *>(context)->send(buffer, length);
}

int SerialIO::receive(char *buffer, int maxLength, int timeout)
{
    Clock &clock = m_process.clock();
    buffer[0] = 0;
    if (maxLength <= 0)
        return 0;
    int count = 0;
    const qint64 start = clock.ticks();
    qint64 byteStart = start;
    for (;;) {
        const ssize_t n = _serial >= 0 ? ::read(_serial, buffer + count, 1) : -1;
        if (n < 0 && _serial >= 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_process.log("read returned %d (errno %d)", int(n), errno);
            return int(n);
        }
        const qint64 now = clock.ticks();
        // The quiet limit is 5 ms, or what is left of the timeout if that is less. With a timeout
        // of 100 and the last byte at 40, the chunk ends at 46; once the timeout has passed, 1 ms
        // of silence is enough.
        const qint64 remaining = std::max<qint64>(0, timeout - (now - start));
        if (n == 1) {
            byteStart = now;
            if (++count >= maxLength)
                break;
            continue;
        }
        if (now - byteStart > std::min<qint64>(remaining, 5) && (count > 0 || now - start > timeout))
            break;
        if (m_modem)
            m_modem->processWaitingMessages(count > 0 ? 5000 : 15000);
        else
            m_process.processWaitingMessages();
        if (!m_modem && clock.ticks() - start > timeout)
            break;
    }
    buffer[count] = 0;
    if (count > 0 && m_process.debugMode()) {
        if (ModemReplies::isText(buffer, count))
            m_process.log("serial read: %s", CellModem::maskSecrets(QByteArray(buffer, count)).constData());
        else
            m_process.log("serial read %d bytes [%s]", count, QByteArray(buffer, count).toHex().constData());
    }
    return count;
}

int SerialIO::send(const char *buffer, int length)
{
    if (length < 0)
        length = int(strlen(buffer));
    if (m_process.debugMode()) {
        if (ModemReplies::isText(buffer, length))
            m_process.log("serial send: %s", CellModem::maskSecrets(QByteArray(buffer, length)).constData());
        else
            m_process.log("serial send %d bytes", length);
    }
    if (_serial < 0)
        return -1;
    // The device takes whole writes; a pty may take them in parts.
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(_serial, buffer + written, size_t(length - written));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                usleep(1000);
                continue;
            }
            // Bytes that already went out take precedence over the error, so the caller sees a
            // short count here.
            return written > 0 ? written : int(n);
        }
        written += int(n);
    }
    return written;
}

// The modem's byte stream (modem device or serial port): one-byte reads that end a chunk
// after a short quiet gap, and plain writes.
#pragma once

class CellModem;
class LinkProcess;

using ModemReceiveCallback = int (*)(void *context, char *buffer, int maxLength, int timeout);
using ModemSendCallback = int (*)(void *context, const char *buffer, int length);

class SerialIO
{
public:
    explicit SerialIO(LinkProcess &process) : m_process(process) {}

    void setFDs(int serial) { _serial = serial; }
    // The modem whose wait serves the process while no byte is ready.
    void setModem(CellModem *modem) { m_modem = modem; }
    int fd() const { return _serial; }

    // At most maxLength bytes (a NUL is put after them, so the buffer holds maxLength + 1)
    // within timeout ms; the count, 0 when nothing came, negative on a read error.
    int receive(char *buffer, int maxLength, int timeout);
    // A negative length means up to the NUL; what write returned.
    int send(const char *buffer, int length);

    static int receiveCallback(void *context, char *buffer, int maxLength, int timeout);
    static int sendCallback(void *context, const char *buffer, int length);

private:
    LinkProcess &m_process;
    CellModem *m_modem = nullptr;
    int _serial = -1;
};

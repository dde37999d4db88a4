// pppd as a child on pipes, and the PPP byte stream between it and the modem: whole frames
// only (cut by the framer), counted, described in the log, pings timed.
#pragma once

#include "PppFramer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

class CellModem;
class LinkProcess;

class PPP_Process : public PppFramer
{
public:
    explicit PPP_Process(LinkProcess &process);
    ~PPP_Process() override;

    void setModemType(int type) { _modemType = type; }
    void setModem(CellModem *modem) { m_modem = modem; }

    bool launch();
    void close();
    bool restart();
    void runSlice() { expirePings(); }

    pid_t pid() const { return _pid; }
    bool active() const { return _active; }
    bool needsToClose() const { return _needsToClose; }
    void setNeedsToClose(bool on) { _needsToClose = on; }
    int pppStdout() const { return _stdout; }
    int processHandle() const { return -1; }
    // The command line pppd is started with for the modem type.
    QStringList commandLine() const;

    int receive(char *buffer, int maxLength, int timeout);
    int send(const char *buffer, int length);
    static int receiveCallback(void *context, char *buffer, int maxLength, int timeout);
    static int sendCallback(void *context, const char *buffer, int length);

    qint64 bytesSent() const { return _bytesSent; }
    qint64 bytesRecv() const { return _bytesRecv; }

private:
    void pppEnded();

    LinkProcess &m_process;
    CellModem *m_modem = nullptr;
    int _modemType = 0;
    bool _active = false;
    pid_t _pid = 0;
    int _stdin = -1;
    int _stdout = -1;
    int _stderr = -1;
    bool _needsToClose = false;
    qint64 _pppLastLaunch = 0;
    QByteArray _outBuffer;
    QByteArray _inBuffer;
    qint64 _bytesSent = 0;
    qint64 _bytesRecv = 0;
};

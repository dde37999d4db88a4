// tarvix: the sensor hub's 192 holding registers read over MODBUS RTU again and again,
// converted to the unit's byte order and sent to scada whenever they change; the hub's
// configuration written on request.
#pragma once

#include "RtuMaster.h"
#include "SerialUnitProcess.h"

#include <QByteArray>

enum TarvixCommand {
    TARVIX_MODBUS_MAP = 110, // out "B": the 384-byte converted block
    TARVIX_SET_CONFIG = 120, // in "Bi": 20-byte configuration, tag; out "ci": result, tag
};

// The converted block of 384 received bytes (registers 0-191 in wire order).
QByteArray tarvixConvertMap(const QByteArray &raw);

class TarvixPoller : public SerialUnitProcess
{
public:
    static constexpr int MapBytes = 384;
    static constexpr int ConfigBytes = 20;

    explicit TarvixPoller(Clock &clock = Clock::system());

    // Reads both halves; sends the converted block when it changed. False when a read failed.
    bool readTarvixData();

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool openDevices() override;
    bool processMessage(Message &message) override;
    void runOwnWork() override;

private:
    bool readTarvixHalf(unsigned char *buffer, int firstRegister);
    void setConfig(Message &message);

    RtuMaster m_rtu;
    int m_slaveAddress = 8;
    QByteArray m_mapRaw;
    QByteArray m_mapLast;
};

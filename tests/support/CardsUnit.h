// The cards unit for tests: the cards-unit fixture in a unit root, the instruments on its
// serial ports (socat pairs: a WITS receiver, the relay board, the DGH module, the RD-1 and
// the sensor hub behind the RS-485 echo line), the card-rack simulator with cards.rack, and
// scada with the link process's stand-in as "linkwarden" and its MODBUS TCP server on a
// free port.
#pragma once

#include "UnitTestSupport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class CardsUnit
{
public:
    // The hub's configuration words (registers 2-11): slave address 8, RS-485 at 38400 baud
    // with no parity and one stop bit, 60 s per sample, 15, GSM ID 77, psi, offset 14.7,
    // absolute offset added, Celsius, flow units 0.
    static const int HubConfiguration[10];

    ~CardsUnit();

    // Copies the fixture into <root>/root, starts the instruments and the rack, and links
    // the unit's programs with the stand-in into a folder of their own. environment: the
    // unit's ("SCADA_ROOT=...", ...). False with the reason in error().
    bool start(const QString &root, const QStringList &environment, const QString &python);
    // The unit's environment for scada: the programs' folder and MODBUS_TCP_PORT added.
    QStringList scadaEnvironment() const { return m_scadaEnvironment; }
    // Starts scada (its output dropped).
    bool startScada(TestProcess &scada);
    // Ends scada (SIGINT) and waits until its netresponder children are gone.
    static void stopScada(TestProcess &scada);
    QString error() const { return m_error; }

    int modbusPort() const { return m_tcpPort; }
    // One rack control command; the whole reply.
    std::string control(const std::string &command) const;
    // The DAC counts of a VKD output as the simulated card (slot 3) holds them; -1: unknown.
    int dac(int line) const;
    // mbpoll writing a holding register (1-based address as mbpoll takes it) on the unit's
    // MODBUS TCP port: its exit status, -1 when it did not end. While the server refuses the
    // connection, mbpoll is run again for up to a minute.
    int mbpollWrite(int reg, int value) const;
    // mbpoll reading one holding register (run again likewise); -1 when it failed.
    int mbpollRead(int reg) const;

    TestProcess witsReader;
    TestProcess relayBoard;
    TestProcess dghModule;
    TestProcess rd1;
    TestProcess hubLine;
    TestProcess hub;
    TestProcess rack;

private:
    // netresponder may be between two runs: scada starts a child that ended (a slow start-up
    // of scada held back its keepalives, for one) again only 25 s later.
    static constexpr int ServerWaitMs = 60000;

    bool fail(const QString &why);
    bool startInstruments();
    // mbpoll with the arguments, run again while the server refuses the connection, up to
    // ServerWaitMs: its exit status (-1 when it did not end), what it printed in output.
    int mbpoll(const QStringList &arguments, QByteArray *output = nullptr) const;

    QString m_root;
    QString m_python;
    QString m_error;
    QStringList m_scadaEnvironment;
    int m_tcpPort = -1;
    std::vector<std::unique_ptr<SocatPair>> m_pairs;
    QTemporaryDir m_programs;
};

// Support of the serial process tests: a unit root with its bus and a client standing in
// for scada, pseudo-terminal pairs, the Python instruments and the libmodbus RTU server,
// and each serial process started with the test as its parent.
#pragma once

#include "ProcessProtocol.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// An instrument script of this folder, run by the system's Python.
bool startInstrument(TestProcess &process, const QString &script, const QStringList &arguments);
// The libmodbus RTU server on a device; waits until it is ready.
bool startRtuServer(TestProcess &process, const QStringList &arguments);

// Raw mnemonic records as scada publishes them.
QByteArray floatMnemonicRecord(const QString &name, float value);
QByteArray intMnemonicRecord(const QString &name, qint32 value);
QByteArray textMnemonicRecord(const QString &name, const QString &text);

class SerialProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    // A socat pair "<root>/dev/<unitName>" (the process's port) and "<root>/dev/<peerName>".
    SocatPair &addPair(const QString &unitName, const QString &peerName);
    QString devicePath(const QString &name) const { return unit.root() + QStringLiteral("/dev/") + name; }

    // Starts a serial program with the test as its parent; waits for its first pass.
    bool startChild(const QString &program, const QStringList &arguments,
                    const QByteArray &readyLine = "loop");
    bool sendToChild(const Message &message);
    bool sendKeepalive();
    // Waits for a reply of the child with that command.
    bool reply(int command, ReceivedRecord *found, int timeoutMs = 10000);
    // Publishes a raw record on a token.
    bool publish(const QString &token, const QByteArray &payload);

    TestUnit unit;
    TestBusClient scada;
    TestProcess child;
    QString childLabel;
    std::vector<std::unique_ptr<SocatPair>> pairs;
};

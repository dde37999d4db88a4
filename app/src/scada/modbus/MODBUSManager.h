// The unit's MODBUS master side: its port processes and register map.
//
// In this build the manager keeps the configuration section it was given and writes it
// back unchanged, starts no port process and has an empty register map; the MODBUS work
// replaces the bodies, not this interface.
#pragma once

#include "cards/XmlElementRecord.h"

#include <QObject>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;
struct PubSubMessage;
class Message;

class MODBUSManager : public QObject
{
    Q_OBJECT

public:
    explicit MODBUSManager(QObject *parent);
    ~MODBUSManager() override;

    // False without reading unless the reader stands on a start element of exactly that name.
    bool load(QXmlStreamReader &reader, const QString &elementName);
    bool save(QXmlStreamWriter &writer, const QString &elementName) const;
    // False with no port processes.
    bool verifyValidSetup() const;
    // The kind of the index-th port process and its port; -2 (port -1) past the last.
    int getSubType(int index, int &port) const;
    void launchDelayedProcesses();
    void runSlice() {}
    void resetAllKeepalives() {}
    // False when no port process of this manager has the pid.
    bool handleMessage(int pid, const PubSubMessage *record);
    void handleMODBUSWrite(int reg, int value);
    // Sends a message to the first process started for the serial port; 0 when none.
    int sendProcessMessage(int port, const Message &message);
    void handleHistoricalData(qint32 first, qint32 second, qint32 third, int count, const float *values);
    void handleHistoricalDataComplete(qint32 first, qint32 second, quint32 third);

public slots:
    void mnemonicChanged(const QString &mnemonic, float value);
    void mnemonicChanged(const QString &mnemonic, int value);
    void mnemonicChanged(const QString &mnemonic, const QString &value, int width);

private:
    QList<XmlElementRecord> m_section; // children of the configuration section, as read
    int m_portCount = 0;
    bool m_delayedLaunch = true;
};

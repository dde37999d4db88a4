// The MODBUS manager of this build: the configuration section carried through unchanged.
#include "MODBUSManager.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

MODBUSManager::MODBUSManager(QObject *parent) : QObject(parent) {}

MODBUSManager::~MODBUSManager() = default;

bool MODBUSManager::load(QXmlStreamReader &reader, const QString &elementName)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    if (!XmlElementRecord::readChildren(reader, &m_section))
        return false;
    m_portCount = 0;
    for (const XmlElementRecord &child : m_section) {
        if (child.name == QLatin1String("port"))
            ++m_portCount;
    }
    return true;
}

bool MODBUSManager::save(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName);
    for (const XmlElementRecord &child : m_section)
        child.write(writer);
    writer.writeEndElement();
    return true;
}

bool MODBUSManager::verifyValidSetup() const
{
    // Port kinds are read by the MODBUS work; here a setup counts as valid once it has ports.
    return m_portCount > 0;
}

int MODBUSManager::getSubType(int, int &port) const
{
    port = -1;
    return -2; // no port process is started in this build
}

void MODBUSManager::launchDelayedProcesses()
{
    m_delayedLaunch = false;
}

bool MODBUSManager::handleMessage(int, const PubSubMessage *)
{
    return false;
}

void MODBUSManager::handleMODBUSWrite(int, int) {}

int MODBUSManager::sendProcessMessage(int, const Message &)
{
    return 0;
}

void MODBUSManager::handleHistoricalData(qint32, qint32, qint32, int, const float *) {}

void MODBUSManager::handleHistoricalDataComplete(qint32, qint32, quint32) {}

void MODBUSManager::mnemonicChanged(const QString &, float) {}

void MODBUSManager::mnemonicChanged(const QString &, int) {}

void MODBUSManager::mnemonicChanged(const QString &, const QString &, int) {}

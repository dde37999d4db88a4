// The card base: slot and state, identification registers and the configuration element
// carried through for card types without settings of their own.
#include "ExpansionCard.h"

#include "DriverInterface.h"
#include "System.h"

#include "DebugText.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "carddev_protocol.h"

ExpansionCard::ExpansionCard(int slot, QObject *parent)
    : QObject(parent), _slot(slot), _flashDebug(new DebugTextTarget(QStringLiteral("ExpansionCard")))
{
}

ExpansionCard::~ExpansionCard()
{
    delete _flashDebug;
}

bool ExpansionCard::load(QXmlStreamReader &reader)
{
    // A reader on an empty text (a new virtual card) has no element: defaults stay.
    if (!reader.isStartElement()) {
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        if (!reader.isStartElement())
            return true;
    }
    return XmlElementRecord::readChildren(reader, &_settings);
}

bool ExpansionCard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    for (const XmlElementRecord &child : _settings)
        child.write(writer);
    writer.writeEndElement();
    return true;
}

DriverInterface *ExpansionCard::driverInterface() const
{
    return g_pSystem ? g_pSystem->driverInterface() : nullptr;
}

void ExpansionCard::delay(int milliseconds) const
{
    if (DriverInterface *driver = driverInterface())
        driver->delay(milliseconds);
}

quint32 ExpansionCard::getFPGAVersion() const
{
    DriverInterface *driver = driverInterface();
    return driver ? driver->readRegisterSimple(_slot, CARDDEV_REG_FPGA_VERSION) : 0;
}

quint32 ExpansionCard::getBoardID() const
{
    DriverInterface *driver = driverInterface();
    return driver ? driver->readRegisterSimple(_slot, CARDDEV_REG_BOARD_ID) : 0;
}

// The display card: menu and static-message requests to the display process.
#include "DisplayCard.h"

#include "DriverInterface.h"

#include "DebugText.h"
#include "Message.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// Turns menu and static-text calls into messages for the display process. Each call builds a
// Message and, if construct() succeeds, hands it to send(), which passes it to the driver
// interface. The card keeps no queue of its own, so a static message depends on the caller's
// order: new queue, the texts, then apply.
DisplayCard::DisplayCard(int slot, quint32 cardType, QObject *parent)
    : ExpansionCard(slot, parent), _debug(new DebugTextTarget(QStringLiteral("DisplayCard"))),
      _cardType(cardType)
{
    DebugText::send(_debug, "DisplayCard() constructed");
}

DisplayCard::~DisplayCard()
{
    delete _debug;
}

bool DisplayCard::load(QXmlStreamReader &reader)
{
    DebugText::send(_debug, "DisplayCard::load()");
    // Skipping leaves the reader at the end of this element, from where the caller can go on to
    // the next card.
    if (reader.isStartElement())
        reader.skipCurrentElement();
    return initialize();
}

bool DisplayCard::save(QXmlStreamWriter &writer) const
{
    writer.writeEmptyElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    return true;
}

bool DisplayCard::initialize()
{
    DebugText::send(_debug, "FPGA version for slot %d, boardID 0x%08X = 0x%08X", _slot, getBoardID(),
                    getFPGAVersion());
    return true;
}

void DisplayCard::send(const Message &message)
{
    // Without a driver interface the message is dropped, and the caller is not told.
    if (DriverInterface *driver = driverInterface())
        driver->sendDisplayProcessMessage(message);
}

void DisplayCard::switchToMenu(const QString &menuName)
{
    Message message;
    if (message.construct(PanelCommand::SwitchMenu, "S", menuName.toLatin1()))
        send(message);
}

void DisplayCard::staticMessage_newQueue()
{
    Message message;
    if (message.construct(PanelCommand::NewStaticQueue, ""))
        send(message);
}

void DisplayCard::staticMessage_addText(int x, int y, const QString &text, bool invert)
{
    Message message;
    // The coordinates travel as 16-bit values, so x and y must lie between -32768 and 32767. The
    // text travels as Latin-1 and must fit that character set.
    if (message.construct(PanelCommand::AddStaticText, "ssSc", qint16(x), qint16(y), text.toLatin1(),
                          qint8(invert ? 1 : 0)))
        send(message);
}

void DisplayCard::staticMessage_applyQueue()
{
    Message message;
    if (message.construct(PanelCommand::ApplyStaticQueue, ""))
        send(message);
}

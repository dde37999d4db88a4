// The card base: slot and state, identification registers and the configuration element
// carried through for card types without settings of their own.
#include "ExpansionCard.h"

#include "CardDayFile.h"

#include "DriverInterface.h"
#include "System.h"

#include "DebugText.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>

#include "carddev_protocol.h"

// Holds what cards have in common: the slot, the stored settings, the day file questions and the
// helpers a derived card uses while starting. Settings travel as raw child elements: load collects
// them in _settings and save writes them back inside one expansionCard element. Day checks pass to
// the file given through setDayFile, which stays owned by its giver. Register access goes through
// the running system's driver interface; without one, reads give 0 and delays return at once.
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
        // Moves on to the first element. A text that ends or breaks before one counts as a card
        // with default settings, not as a failure.
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        if (!reader.isStartElement())
            return true;
    }
    return XmlElementRecord::readChildren(reader, &_settings);
}

bool ExpansionCard::safeForFileRollover(const QString &date)
{
    // Without a day file nothing holds up the rollover, so the answer is true.
    return !m_dayFile || m_dayFile->safeForFileRollover(date);
}

bool ExpansionCard::dateStringInUse(const QString &date) const
{
    return m_dayFile && m_dayFile->dateStringInUse(date);
}

bool ExpansionCard::allFilesAreOnDate(const QString &date) const
{
    return !m_dayFile || m_dayFile->allFilesAreOnDate(date);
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

quint8 ExpansionCard::dowcrc(quint8 crc, quint8 byte)
{
    // Built once, on the first call: entry i is the CRC of the single byte i, so each later step
    // is one lookup. For example, dowcrc(0, 1) gives 0x5E. Feeding a block's own CRC after its
    // data gives 0, because equal values cancel to index 0.
    static const auto table = [] {
        std::array<quint8, 256> t{};
        for (int i = 0; i < 256; ++i) {
            quint8 c = quint8(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? quint8((c >> 1) ^ 0x8C) : quint8(c >> 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    return table[size_t(crc ^ byte)];
}

bool ExpansionCard::findBoard(std::initializer_list<quint32> codes, DebugTextTarget &debug, quint32 *boardID,
                              quint32 *fpgaVersion) const
{
    debug.send("FPGA version for slot %d, boardID 0x%08X = 0x%08X", _slot, getBoardID(), getFPGAVersion());
    quint32 id = 0;
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
        id = getBoardID();
        for (quint32 code : codes)
            found = found || id == code;
    }
    if (boardID)
        *boardID = id;
    if (!found) {
        debug.send("Card doesn't appear to be present");
        return false;
    }
    // The version does not decide the result: after ten readings of 0 or 0xFFFFFFFF the last one
    // is handed out and the card still counts as found.
    quint32 version = 0;
    for (int i = 0; i < 10; ++i) {
        version = getFPGAVersion();
        if (version != 0 && version != 0xFFFFFFFFu)
            break;
    }
    if (fpgaVersion)
        *fpgaVersion = version;
    return true;
}

bool ExpansionCard::loadCalibrationWithRetries(const std::function<bool()> &load, DebugTextTarget &debug)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (load())
            return true;
        debug.send("retrying config FLASH load...");
    }
    return false;
}

// The base of every expansion card: slot and state flags, the identification registers,
// the card's SPI flash and its firmware check, and the contract through which the unit
// program creates, configures, saves, schedules and rolls over every card.
#pragma once

#include "XmlElementRecord.h"

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>

class CardDayFile;
class DebugTextTarget;
class DisplayCard;
class DriverInterface;
class GaugeManager;
class QXmlStreamReader;
class QXmlStreamWriter;

class ExpansionCard : public QObject
{
    Q_OBJECT

public:
    // Flash map and limits the card code relies on.
    static constexpr int FlashLastAddress = 0x1FFFFF;
    static constexpr int FlashReadMax = 1024; // bytes per readFlash call
    static constexpr int FlashWriteMax = 256; // bytes per writeFlash call (one page)
    static constexpr int FlashSectorSize = 0x10000;
    static constexpr int ImageAreaSectors = 7;   // an image area is 7 sectors from its base
    static constexpr int ImagePrefixLength = 38; // 0xFF bytes before the bitstream
    static constexpr quint32 ApplicationImageBase = 0x80000;
    static constexpr quint32 ApplicationMarkerAddress = 0xEFFF0;
    static constexpr quint32 ApplicationMarker = 0xAABB1234;
    static constexpr quint32 MarkerSectorAddress = 0xE0000;
    static constexpr int WriteTimeoutMs = 5001;

    // An enabled, present card of a slot; parent is the unit's System.
    ExpansionCard(int slot, QObject *parent);
    ~ExpansionCard() override;

    int slot() const { return _slot; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isPresent() const { return _present; }
    void setPresent(bool present) { _present = present; }

    // ---- The card contract -------------------------------------------------------------

    // The card type code (CardType).
    virtual quint32 type() const = 0;
    // The short name of the card type ("GAUGECARD", "DISPLAY", ...).
    virtual QString typeName() const = 0;
    // The "type" attribute of the card's "expansionCard" element.
    virtual QString typeText() const = 0;
    // Reads the children of the "expansionCard" element the reader stands on, up to its
    // end element, then initialises the card. False when the card cannot be used (the unit
    // then drops it). The base keeps unknown children so that card types without settings
    // of their own write them back unchanged; a reader on an empty text leaves defaults.
    virtual bool load(QXmlStreamReader &reader);
    // Writes one whole "expansionCard" element: slot, type text, the card's children.
    virtual bool save(QXmlStreamWriter &writer) const;
    // Gives a newly made card its default settings and initialises it; false drops it.
    virtual bool defaultSettings() { return true; }
    // Brings the card's day files over to date; true when all of them are on it. The base
    // asks the day file set with setDayFile; a card without one has nothing to bring over.
    virtual bool safeForFileRollover(const QString &date);
    // Whether any day file of the card (or its gauges) is on date.
    virtual bool dateStringInUse(const QString &date) const;
    // Whether every day file of the card (and its gauges) is on date.
    virtual bool allFilesAreOnDate(const QString &date) const;
    // The card's gauge line manager; null for cards without gauges.
    virtual GaugeManager *gaugeManager() const { return nullptr; }
    // The card's bounded share of one main-loop turn.
    virtual void runSlice() {}

    // ---- Identification registers -------------------------------------------------------

    // Register 0x7FFE of the slot; 0 when the read fails.
    quint32 getFPGAVersion() const;
    // Register 0x7FFF of the slot; 0 when the read fails.
    quint32 getBoardID() const;

    // ---- SPI flash (all on the card's own slot) ------------------------------------------

    // Reads count bytes at address into buffer. Needs address >= 0, 0 <= count <= 1024
    // and address + count <= 0x1FFFFF, else -1 without touching a register. Returns count;
    // bytes whose register read failed come back as 0.
    int readFlash(int address, int count, quint8 *buffer) const;
    // True when count bytes from address lie in the flash (address + count at most the
    // last address) and count is at most countMax.
    static bool flashRangeFits(int address, int count, int countMax);
    // Programs count bytes (one page at most). Needs address >= 0, 0 <= count <= 256 and
    // address + count <= 0x1FFFFF, else -1 without touching a register. 0 when the chip
    // finished within the time-out, else -1.
    int writeFlash(int address, int count, const quint8 *bytes) const;
    // Erases the 64 KiB sector holding address (0..0x1FFFFF, else -1 untouched). 1 when
    // the chip finished within the time-out, else -1.
    int eraseFlashSector(int address) const;
    // The chip's status register (bit 0: busy).
    quint32 flashStatusRegister() const;
    // Waits up to 5 s for the busy bit to clear.
    bool waitForWriteCompletion() const;
    // Sets up the card's SPI link to the chip (about 100 ms).
    void initFlash() const;
    // Boots the FPGA image at address (no unlock word first).
    bool bootImage(quint32 address) const;
    // A block read that is trusted: read twice, both reads must agree (up to tries times).
    // count bytes, at most 1024. Returns count, or -1 when no two reads agreed. Card types
    // read their calibration blocks with it and write one back only after it succeeded.
    int readFlashVerified(int address, int count, quint8 *buffer, int tries) const;

    // The firmware check of this card at start-up: updates the card's FPGA image from the
    // newest matching bit file under "/root/firmware" and reconfigures the card to its
    // application image. Progress goes to the display card when one is given, and
    // *displayUsed is set when the display was used. False when no card answers or the
    // reconfiguration failed.
    bool checkForFirmwareUpdates(DisplayCard *display, bool *displayUsed);

    // Dallas/Maxim 1-Wire CRC-8 step (reflected 0x8C); start at 0 and feed the bytes.
    static quint8 dowcrc(quint8 crc, quint8 byte);

protected:
    // The shared start-up of a physical card: logs the identification, reads the board ID
    // up to 10 times until it is one of the card's codes, then the FPGA version up to 10
    // times until it is neither 0 nor 0xFFFFFFFF. False, with "Card doesn't appear to be
    // present" on the debug target, when the board never answered with a code of its own.
    bool findBoard(std::initializer_list<quint32> codes, DebugTextTarget &debug, quint32 *boardID,
                   quint32 *fpgaVersion) const;
    // Loads the calibration up to 3 times, "retrying config FLASH load..." after a failure.
    static bool loadCalibrationWithRetries(const std::function<bool()> &load, DebugTextTarget &debug);
    // The unit's driver interface; null outside a running unit.
    DriverInterface *driverInterface() const;
    // Hardware pause through the driver interface's delay (tests shorten it).
    void delay(int milliseconds) const;

    // The card's one day file (its rollover words set), which the day checks above ask.
    void setDayFile(CardDayFile *file) { m_dayFile = file; }

    int _slot;
    bool _enabled = true;
    bool _present = true;
    mutable bool _flashInitialised = false;
    QList<XmlElementRecord> _settings; // children read by the base load, written back by save

private:
    void flashControl(quint32 value) const;
    void flashTransferWord(quint32 word) const;
    void flashTransferByte(quint32 byte) const;
    void writeFlashRegister(quint16 reg, quint32 value) const;
    quint32 readFlashRegister(quint16 reg) const;
    void showUpdateMessage(DisplayCard *display, bool *displayUsed, quint32 version, quint32 fileVersion,
                           const char *lastLine) const;
    bool writeImageAttempt(const QByteArray &image, quint32 base, quint32 fileVersion, quint32 boardID,
                           DisplayCard *display, bool *displayUsed, quint32 version, quint32 &marker,
                           quint32 &applicationVersion);

    DebugTextTarget *_flashDebug; // "ExpansionCard"
    CardDayFile *m_dayFile = nullptr;
};

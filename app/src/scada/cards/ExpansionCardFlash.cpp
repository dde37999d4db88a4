// The card's SPI flash behind its four flash registers, and the firmware check that
// updates a card's FPGA image from the bit files under "/root/firmware".
#include "ExpansionCard.h"

#include "BitFileParser.h"
#include "CardTypeTable.h"
#include "DisplayCard.h"
#include "DriverInterface.h"

#include "DebugText.h"
#include "UnitPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtEndian>

#include "carddev_protocol.h"

#include <algorithm>
#include <cstring>

namespace
{

// Drives a card's SPI flash through single register writes and reads, and uses that to replace and
// start the card's FPGA image. Each chip command runs between a select and a release on the
// control register, and programs and erases then poll the chip's busy bit. The firmware check
// reads the marker behind the stored image, picks a bit file, then erases, writes, reads back and
// compares, and writes the marker last. The marker therefore vouches for an image that was
// verified, and its version decides whether the card is reconfigured. The link must be set up
// before writes or erases; reads set it up themselves unless _flashInitialised is set.
constexpr quint32 SpiClockHz = 6000000;
constexpr quint32 ControlSelect = 1;
constexpr quint32 ControlRelease = 0;
constexpr quint32 ControlLinkSetup = 5;
// 7 x 0x10000 = 0x70000 bytes. From base 0x80000 the area ends at 0xEFFFF, so it includes the
// sector with the application marker; from base 0 it ends at 0x6FFFF and does not.
constexpr int ImageAreaBytes = ExpansionCard::ImageAreaSectors * ExpansionCard::FlashSectorSize;
constexpr quint16 RegisterApplicationStarted = 0x210; // written after a gauge card reconfigures

// "board type" of a version word.
quint32 boardType(quint32 version)
{
    return (version >> 9) + 1;
}

// For these cards the firmware check places the image at address 0 and expects no application
// marker.
bool bootsDirectly(quint32 boardID)
{
    return CardType::isGaugeDriver(boardID) || CardType::isDisplay(boardID);
}

} // namespace

void ExpansionCard::writeFlashRegister(quint16 reg, quint32 value) const
{
    // Without a driver interface the write is silently dropped, and the matching read below gives
    // 0.
    if (DriverInterface *driver = driverInterface())
        driver->writeRegister(_slot, reg, 1, &value);
}

quint32 ExpansionCard::readFlashRegister(quint16 reg) const
{
    DriverInterface *driver = driverInterface();
    return driver ? driver->readRegisterSimple(_slot, reg) : 0;
}

void ExpansionCard::flashControl(quint32 value) const
{
    writeFlashRegister(CARDDEV_REG_FLASH_CONTROL, value);
}

void ExpansionCard::flashTransferWord(quint32 word) const
{
    writeFlashRegister(CARDDEV_REG_FLASH_WORD, word);
}

void ExpansionCard::flashTransferByte(quint32 byte) const
{
    writeFlashRegister(CARDDEV_REG_FLASH_BYTE, byte & 0xFF);
}

void ExpansionCard::initFlash() const
{
    DebugText::send(_flashDebug, "initFlash()");
    // The clock is set before the first transfer, since everything after it is shifted at that
    // rate. The link byte then goes out twice, under different control values, with a 50 ms pause
    // after each release.
    if (DriverInterface *driver = driverInterface())
        driver->setFreq(_slot, SpiClockHz);
    flashControl(ControlLinkSetup);
    flashTransferByte(CARDDEV_FLASH_LINK_SETUP);
    flashControl(ControlRelease);
    delay(50);
    flashControl(ControlSelect);
    flashTransferByte(CARDDEV_FLASH_LINK_SETUP);
    flashControl(ControlRelease);
    delay(50);
}

// The limit is exclusive of the last address: at 0x1FFC00 only 0x3FF = 1023 bytes remain, so a
// full 1024-byte read there is refused. A count of 0 fits at any valid address.
bool ExpansionCard::flashRangeFits(int address, int count, int countMax)
{
    // Compared without forming address + count, which overflows for large addresses.
    return address >= 0 && count >= 0 && count <= countMax && address <= FlashLastAddress &&
           count <= FlashLastAddress - address;
}

int ExpansionCard::readFlash(int address, int count, quint8 *buffer) const
{
    if (!flashRangeFits(address, count, FlashReadMax) || !buffer)
        return -1;
    // The flag is set only while an image is read back, so any other read pays about 100 ms for
    // the link set-up.
    if (!_flashInitialised)
        initFlash();
    flashControl(ControlSelect);
    // The command sits in the top byte and the address in the 24 bits below it; the range check
    // keeps the address within 21 bits, so the two cannot overlap.
    flashTransferWord((quint32(CARDDEV_FLASH_READ) << 24) | quint32(address));
    int at = 0;
    // SPI receives only while it sends, so each step writes a dummy 0 and then fetches what came
    // in. Whole words go first and the last 0 to 3 bytes singly: 10 bytes take two words and two
    // bytes. The chip stays selected throughout, because a release would end the read.
    while (count - at >= 4) {
        writeFlashRegister(CARDDEV_REG_FLASH_DATA, 0);
        qToLittleEndian<quint32>(readFlashRegister(CARDDEV_REG_FLASH_DATA), buffer + at);
        at += 4;
    }
    while (at < count) {
        writeFlashRegister(CARDDEV_REG_FLASH_BYTE, 0);
        buffer[at++] = quint8(readFlashRegister(CARDDEV_REG_FLASH_BYTE) & 0xFF);
    }
    flashControl(ControlRelease);
    return count;
}

// Programming can only turn 1 bits into 0, so the target must have been erased before. SPI flash
// wraps at the end of a 256-byte page instead of moving to the next, and the start address is not
// checked for that: callers must keep a block within one page.
int ExpansionCard::writeFlash(int address, int count, const quint8 *bytes) const
{
    // Every guard is checked before the first register write.
    if (!flashRangeFits(address, count, FlashWriteMax) || (count > 0 && !bytes))
        return -1;
    // Write enable needs its own select and release, because the chip accepts it on the release,
    // and it lapses after each program or erase. It is therefore sent anew for every block.
    flashControl(ControlSelect);
    flashTransferByte(CARDDEV_FLASH_WRITE_ENABLE);
    flashControl(ControlRelease);
    flashControl(ControlSelect);
    flashTransferWord((quint32(CARDDEV_FLASH_PAGE_PROGRAM) << 24) | quint32(address));
    int at = 0;
    while (count - at >= 4) {
        writeFlashRegister(CARDDEV_REG_FLASH_DATA, qFromLittleEndian<quint32>(bytes + at));
        at += 4;
    }
    while (at < count)
        flashTransferByte(bytes[at++]);
    // The release starts the actual programming, so the busy poll has to come after it.
    flashControl(ControlRelease);
    return waitForWriteCompletion() ? 0 : -1;
}

int ExpansionCard::eraseFlashSector(int address) const
{
    if (address < 0 || address > FlashLastAddress)
        return -1;
    // As with a page program, write enable is a separate command and the erase begins on the
    // second release. Any address inside the sector selects it, so 0xE0000 and 0xEFFF0 erase the
    // same one.
    flashControl(ControlSelect);
    flashTransferByte(CARDDEV_FLASH_WRITE_ENABLE);
    flashControl(ControlRelease);
    flashControl(ControlSelect);
    flashTransferWord((quint32(CARDDEV_FLASH_SECTOR_ERASE) << 24) | quint32(address));
    flashControl(ControlRelease);
    return waitForWriteCompletion() ? 1 : -1;
}

quint32 ExpansionCard::flashStatusRegister() const
{
    flashControl(ControlSelect);
    flashTransferByte(CARDDEV_FLASH_READ_STATUS);
    // The dummy byte clocks the chip's answer in after the command.
    flashTransferByte(0);
    const quint32 status = readFlashRegister(CARDDEV_REG_FLASH_WORD);
    flashControl(ControlRelease);
    return status;
}

bool ExpansionCard::waitForWriteCompletion() const
{
    // A hardware time-out, measured on the monotonic clock of this process.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < WriteTimeoutMs) {
        if ((flashStatusRegister() & CARDDEV_FLASH_STATUS_BUSY) == 0)
            return true;
    }
    // Page programs wait here too, so this line can also follow a failed writeFlash.
    DebugText::send(_flashDebug, "eraseFlashSector TIMEOUT");
    return false;
}

bool ExpansionCard::bootImage(quint32 address) const
{
    // The address goes first, because the second write starts the reconfiguration from it. The
    // result does not tell whether the FPGA came up; that takes a fresh read of the identification
    // registers.
    writeFlashRegister(CARDDEV_REG_FPGA_IMAGE_ADDRESS, address);
    writeFlashRegister(CARDDEV_REG_FPGA_RECONFIGURE, CARDDEV_FPGA_RECONFIGURE_WORD);
    delay(50);
    return true;
}

int ExpansionCard::readFlashVerified(int address, int count, quint8 *buffer, int tries) const
{
    if (!flashRangeFits(address, count, FlashReadMax) || !buffer)
        return -1;
    // Both reads go into scratch arrays, so the caller's buffer stays untouched unless two reads
    // agree. Each attempt compares a fresh pair and never mixes in data from an earlier one. With
    // tries at 0 or below nothing is read and the result is -1.
    QByteArray first(count, '\0');
    QByteArray second(count, '\0');
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (readFlash(address, count, reinterpret_cast<quint8 *>(first.data())) != count ||
            readFlash(address, count, reinterpret_cast<quint8 *>(second.data())) != count)
            continue;
        if (first == second) {
            memcpy(buffer, first.constData(), size_t(count));
            return count;
        }
        DebugText::send(_flashDebug, "Slot %d : flash read at 0x%05X differs between two reads", _slot,
                        address);
    }
    return -1;
}

void ExpansionCard::showUpdateMessage(DisplayCard *display, bool *displayUsed, quint32 version,
                                      quint32 fileVersion, const char *lastLine) const
{
    if (!display)
        return;
    // The lines are queued and then applied together. Versions appear as eight hex digits, such as
    // v00120345 -> v00120350.
    display->switchToMenu(QStringLiteral("STATIC_MESSAGE"));
    display->staticMessage_newQueue();
    display->staticMessage_addText(0, 0, QStringLiteral("DO NOT TURN OFF"), true);
    display->staticMessage_addText(0, 2, QStringLiteral("Updating slot %1").arg(_slot), false);
    display->staticMessage_addText(0, 3, QStringLiteral("Card %1").arg(typeName()), false);
    display->staticMessage_addText(0, 4,
                                   QStringLiteral("v%1 -> v%2")
                                       .arg(version, 8, 16, QLatin1Char('0'))
                                       .arg(fileVersion, 8, 16, QLatin1Char('0')),
                                   false);
    display->staticMessage_addText(0, 6, QString::fromLatin1(lastLine), false);
    display->staticMessage_applyQueue();
    if (displayUsed)
        *displayUsed = true;
}

// Each attempt starts over with the erase, so it can be repeated after any failure. The two
// reference results are set only once a marker has been read back; for base 0 they keep the
// caller's values.
bool ExpansionCard::writeImageAttempt(const QByteArray &image, quint32 base, quint32 fileVersion,
                                      quint32 boardID, DisplayCard *display, bool *displayUsed,
                                      quint32 version, quint32 &marker, quint32 &applicationVersion)
{
    DriverInterface *driver = driverInterface();
    if (!driver)
        return false;
    DebugText::send(_flashDebug, "FLASH status register: 0x%X", flashStatusRegister());

    driver->setQuietMode(true);
    // Single erase and write results are not examined, because the comparison of the whole image
    // below decides. The watchdog is served after every sector, as one erase may wait up to 5
    // seconds. For base 0x80000 this also removes the old marker, so an interrupted update leaves
    // no marker over a partial image.
    for (int i = 0; i < ImageAreaSectors; ++i) {
        eraseFlashSector(int(base) + i * FlashSectorSize);
        driver->toggleWatchdog();
    }
    driver->setQuietMode(false);

    DebugText::send(_flashDebug, "Writing %d bytes to 0x%05X", int(image.size()), base);
    driver->setQuietMode(true);
    const quint8 *bytes = reinterpret_cast<const quint8 *>(image.constData());
    // Blocks start at multiples of 256 from a sector boundary, so none crosses a page. An image of
    // 600 bytes goes out as 256, 256 and 88.
    for (int offset = 0; offset < image.size(); offset += FlashWriteMax) {
        const int chunk = qMin<int>(FlashWriteMax, int(image.size()) - offset);
        writeFlash(int(base) + offset, chunk, bytes + offset);
        driver->toggleWatchdog();
    }
    driver->setQuietMode(false);

    showUpdateMessage(display, displayUsed, version, fileVersion, "Verifying image...");

    DebugText::send(_flashDebug, "Reading %d bytes from 0x%05X", int(image.size()), base);
    QByteArray readBack(image.size(), '\0');
    driver->setQuietMode(true);
    // Keeps readFlash from repeating the link set-up for every block: a full area is 448 blocks,
    // which would add about 45 seconds. It is cleared again afterwards so that later reads set the
    // link up themselves.
    _flashInitialised = true;
    for (int offset = 0; offset < image.size(); offset += FlashReadMax) {
        const int chunk = qMin<int>(FlashReadMax, int(image.size()) - offset);
        readFlash(int(base) + offset, chunk, reinterpret_cast<quint8 *>(readBack.data()) + offset);
        driver->toggleWatchdog();
    }
    _flashInitialised = false;
    driver->setQuietMode(false);

    // No marker has been written at this point, so a mismatch cannot leave a bad image marked as
    // usable.
    if (readBack != image) {
        DebugText::send(_flashDebug, "FAILED to write new application image to card 0x%08X in slot %d!",
                        boardID, _slot);
        return false;
    }
    DebugText::send(_flashDebug, "SUCCESSFULLY wrote new application image to card 0x%08X in slot %d!",
                    boardID, _slot);

    bool markerDone = false;
    if (base == 0) {
        // Cards that boot their image directly carry no marker: remove any residue.
        eraseFlashSector(int(MarkerSectorAddress));
        markerDone = true;
    } else {
        // Marker first, version second, both little-endian: the bytes at 0xEFFF0 are 34 12 BB AA,
        // followed by the version at 0xEFFF4.
        quint8 markerBytes[8];
        qToLittleEndian<quint32>(ApplicationMarker, markerBytes);
        qToLittleEndian<quint32>(fileVersion, markerBytes + 4);
        for (int i = 0; i < 10 && !markerDone; ++i) {
            writeFlash(int(ApplicationMarkerAddress), 8, markerBytes);
            quint8 check[8] = {};
            // The marker word decides success. The version is taken from the chip, so the caller
            // later compares against what the card really holds.
            if (readFlash(int(ApplicationMarkerAddress), 8, check) == 8 &&
                qFromLittleEndian<quint32>(check) == ApplicationMarker) {
                marker = qFromLittleEndian<quint32>(check);
                applicationVersion = qFromLittleEndian<quint32>(check + 4);
                markerDone = true;
            }
        }
    }
    if (!markerDone) {
        DebugText::send(_flashDebug, "FAILED to write application marker to card 0x%08X in slot %d!", boardID,
                        _slot);
        return false;
    }
    DebugText::send(_flashDebug, "SUCCESSFULLY wrote application marker to card 0x%08X in slot %d!", boardID,
                    _slot);
    return true;
}

// Runs in three stages: identify the card and its stored image, write a newer file if there is
// one, then start the application image if it is newer than the running one. True therefore also
// covers a card with nothing to update and one whose update failed before any reconfiguration.
bool ExpansionCard::checkForFirmwareUpdates(DisplayCard *display, bool *displayUsed)
{
    quint32 boardID = getBoardID();
    quint32 version = getFPGAVersion();
    quint32 marker = 0;
    quint32 applicationVersion = 0;
    quint32 base = ApplicationImageBase;
    DebugText::send(_flashDebug, "Slot %d : boardID %08X version %08X", _slot, boardID, version);

    initFlash();
    delay(50);

    // Stops at the first valid marker. A card without an application image goes through all ten
    // reads, about one second of link set-up.
    for (int i = 0; i < 10; ++i) {
        quint8 bytes[8] = {};
        if (readFlash(int(ApplicationMarkerAddress), 8, bytes) == 8) {
            marker = qFromLittleEndian<quint32>(bytes);
            applicationVersion = qFromLittleEndian<quint32>(bytes + 4);
            if (marker == ApplicationMarker) {
                DebugText::send(_flashDebug, "App image detected : version %08X", applicationVersion);
                break;
            }
            DebugText::send(_flashDebug, "App image invalid : marker 0x%08X version %08X", marker,
                            applicationVersion);
        }
    }
    // Without the marker the second word means nothing. Erased flash reads 0xFFFFFFFF, which would
    // outrank every file and later trigger a reconfiguration to an image that is not there.
    if (marker != ApplicationMarker)
        applicationVersion = 0;
    const bool validMarker = marker == ApplicationMarker;

    // A valid marker shows that the flash answers, so such a card goes on even with an unusable
    // board ID and can still be started from its stored image.
    if ((boardID == 0 || boardID == 0xFFFFFFFF) && !validMarker) {
        DebugText::send(_flashDebug, "No card detected : boardID %08X version %08X", boardID, version);
        return false;
    }
    bool residualImage = false;
    if (bootsDirectly(boardID)) {
        base = 0;
        // A marker on a card that boots from address 0 is a leftover. It forces the write
        // regardless of versions, and a successful write erases the marker.
        residualImage = validMarker;
    }
    if (boardID == CardType::VKDIO) {
        DebugText::send(_flashDebug, "Skipping VKD IO card");
        return true;
    }

    // The upper half of the version selects the files: board ID 0x0000ABCD at version 0x00120345
    // looks for 0000abcd_0012*.bit.
    const quint32 subType = version >> 16;
    const QString pattern = QStringLiteral("%1_%2*.bit")
                                .arg(boardID, 8, 16, QLatin1Char('0'))
                                .arg(subType, 4, 16, QLatin1Char('0'));
    DebugText::send(_flashDebug, "boardID %08X_%08X match string is %s", boardID, version,
                    pattern.toLatin1().constData());

    QDir folder(UnitPaths::machinePath(QStringLiteral("/root/firmware")));
    // Matching ignores case; the order is the case-sensitive name order, descending.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QStringList matching;
    const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(pattern),
                                      QRegularExpression::CaseInsensitiveOption);
    for (const QString &name : std::as_const(names))
        if (wildcard.match(name).hasMatch())
            matching.append(name);
    // The matching names share their ID and subtype, and the version is fixed-width hex, so within
    // one letter case descending name order puts the newest version first.
    std::sort(matching.begin(), matching.end(), [](const QString &a, const QString &b) { return a > b; });

    if (matching.isEmpty()) {
        DebugText::send(_flashDebug, "No firmware updates found for boardID 0x%08X subtype 0x%04X", boardID,
                        subType);
    }
    // Only a file of another board type leads on to the next name; every other outcome leaves the
    // loop.
    while (!matching.isEmpty()) {
        const QString name = matching.first();
        bool ok = false;
        // Eight ID digits and the underscore put the version at position 9. Text that is not hex,
        // or a value above 0x7FFFFFFF, fails the signed conversion and counts as version 0.
        const qint32 signedVersion = name.mid(9, 8).toInt(&ok, 16);
        const quint32 fileVersion = ok ? quint32(signedVersion) : 0;
        DebugText::send(_flashDebug, "Best version is \"%s\" (%08X)", name.toLatin1().constData(),
                        fileVersion);
        // The name pattern fixes only the top 16 bits of the version, so bits 9 to 15 are compared
        // here: a 0x00120545 file matches the pattern of a card at 0x00120345 but is passed over.
        if (boardType(version) != boardType(fileVersion)) {
            DebugText::send(_flashDebug, "Wrong board type (%08X != %08X)", boardType(version),
                            boardType(fileVersion));
            matching.removeFirst();
            continue;
        }
        if (!residualImage) {
            // The file must be newer than both the running and the stored image. With 0x00120345
            // running, 0x00120350 stored and a 0x00120350 file, nothing is written and the stored
            // image is started further down.
            if (fileVersion <= qMax(applicationVersion, version)) {
                DebugText::send(_flashDebug, "No firmware update required.");
                break;
            }
        } else {
            DebugText::send(_flashDebug, "Residual app image detected, forcing update!");
        }
        showUpdateMessage(display, displayUsed, version, fileVersion, "Writing image...");

        const QString path = folder.filePath(name);
        BitFileParser parser(path);
        if (!parser.isValid()) {
            DebugText::send(_flashDebug, "FAILED TO PARSE BIT FILE %s", path.toLatin1().constData());
            break;
        }
        DebugText::send(_flashDebug, "READ BIT FILE %s, name %s, part %s, length %d",
                        path.toLatin1().constData(), parser.name().toLatin1().constData(),
                        parser.part().toLatin1().constData(), parser.length());
        const QByteArray head = parser.contents().left(256);
        int firstNonFF = -1;
        for (int i = 0; i < head.size() && firstNonFF < 0; ++i)
            if (quint8(head[i]) != 0xFF)
                firstNonFF = i;
        DebugText::send(_flashDebug, "BIT FILE CONTENTS (first non-FF=%d): %s", firstNonFF,
                        head.toHex().constData());

        QByteArray image(ImagePrefixLength, char(0xFF));
        image.append(parser.contents());
        // An image must stay inside the area that was erased for it: a larger one would
        // overwrite the marker or calibration sectors beyond it.
        if (image.size() > ImageAreaBytes) {
            DebugText::send(_flashDebug, "BIT FILE %s TOO LARGE: %d bytes, image area holds %d",
                            path.toLatin1().constData(), int(image.size()), ImageAreaBytes);
            break;
        }
        DebugText::send(_flashDebug,
                        "UPDATING FIRMWARE ON CARD %08X in slot %d from version 0x%08X to version 0x%08X",
                        boardID, _slot, version, fileVersion);
        // Cleared before the erase, so that if all three attempts fail the version stays 0 and the
        // card is not sent to an image that was just wiped.
        marker = 0;
        applicationVersion = 0;
        for (int attempt = 0; attempt < 3; ++attempt)
            if (writeImageAttempt(image, base, fileVersion, boardID, display, displayUsed, version, marker,
                                  applicationVersion))
                break;
        break; // only the first matching file is ever written
    }

    // Equal versions mean the application image is already running. A card written at address 0
    // gets here with version 0 and is not reconfigured.
    if (version < applicationVersion) {
        // Each round waits at least 650 ms, so a card that never comes up holds the check for
        // about 13 seconds.
        for (int i = 0; i < 20; ++i) {
            DebugText::send(_flashDebug, "RECONFIGURE card 0x%08X in slot %d to APPLICATION", boardID, _slot);
            // The unlock word and its pause come before the address and the start word.
            writeFlashRegister(CARDDEV_REG_FPGA_RECONFIGURE, CARDDEV_FPGA_UNLOCK_WORD);
            delay(150);
            writeFlashRegister(CARDDEV_REG_FPGA_IMAGE_ADDRESS, base);
            writeFlashRegister(CARDDEV_REG_FPGA_RECONFIGURE, CARDDEV_FPGA_RECONFIGURE_WORD);
            delay(500);
            // Both registers are read again because the new image may report other values; success
            // requires exactly the stored version, and the fresh board ID decides on the register
            // write below.
            boardID = getBoardID();
            const quint32 now = getFPGAVersion();
            if (now == applicationVersion && now != 0 && now != 0xFFFFFFFF) {
                DebugText::send(_flashDebug, "SUCCESSFULLY RECONFIGURED to application version 0x%08X", now);
                if (CardType::carriesLineData(boardID))
                    writeFlashRegister(RegisterApplicationStarted, 1);
                return true;
            }
            DebugText::send(_flashDebug,
                            "FAILED TO RECONFIGURE TO APPLICATION (got boardID 0x%08X boardVersion 0x%08X)",
                            boardID, now);
        }
        return false;
    }
    return true;
}

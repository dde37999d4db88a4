// The display card's device side: register requests, the text display's command bytes,
// the OLED frame buffer and its transfer, glyphs, bitmaps, power and the two LEDs.
#include "DisplayInterface.h"

#include "Clock.h"
#include "DisplayMenu.h"
#include "PanelBus.h"
#include "PanelImages.h"
#include "carddev.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace
{

constexpr int RegisterChannel = 0; // byte channel: one byte per word, bit 8 = OLED command
constexpr int RegisterPower = 2;   // power and reset of the display
constexpr int RegisterPixels = 3;  // OLED pixel words, 4 frame-buffer bytes each
constexpr int RegisterCardType = 0x7FFF;
// Each LED uses seven registers from its base: 32 to 38 and 48 to 54.
constexpr int LedBase[2] = {32, 48};
constexpr int MaxRequestBytes = 8192;
// A request has 5 header bytes and 4 per word, so (8192 - 5) / 4 = 2046 words fill 8189 bytes.
constexpr int MaxWordsPerWrite = (MaxRequestBytes - 5) / 4;
constexpr int TextWordsPerWrite = 256;
// 128 words are 512 bytes, which is eight screen rows of 64 bytes.
constexpr int PixelWordsPerWrite = 128;
constexpr quint32 OledCommand = 0x100;

// The OLED controller's start-up sequence (commands carry bit 8).
const quint32 oledStartup[29] = {0x1AE, 0x1B3, 0x91,  0x1CA, 0x3F,  0x1A2, 0x00,  0x1AB, 0x01,  0x1A0,
                                 0x16,  0x11,  0x1C7, 0x0F,  0x1C1, 0x9F,  0x1B1, 0xF2,  0x1BB, 0x1F,
                                 0x1B4, 0xA0,  0xFD,  0x1BE, 0x04,  0x1B9, 0x100, 0x1A6, 0x1AF};

} // namespace

// Finds out which display is fitted and powers it up before returning, so construction blocks for
// the power-up delays. The bus may be null, and then no tokens are registered or looked up.
DisplayInterface::DisplayInterface(int ioDescriptor, int controlDescriptor, PanelBus *bus, Clock &clock,
                                   std::function<void(int)> delay, QObject *parent)
    : QObject(parent), m_ioDescriptor(ioDescriptor), m_controlDescriptor(controlDescriptor), m_bus(bus),
      m_clock(clock), m_delay(std::move(delay)), m_screen(new quint8[ScreenBufferSize]),
      m_debug(QStringLiteral("DisplayInterface"))
{
    m_debug.send("DisplayInterface() constructed");
    std::memset(m_screen, 0, ScreenBufferSize);
    m_lastActivity = monotonicSeconds();
    if (m_bus) {
        for (const char *token : {"MnemonicChanged.float", "MnemonicChanged.int", "MnemonicChanged.Text",
                                  "System.property.value"})
            m_bus->addWantedToken(QString::fromLatin1(token));
        m_tokenFloat = m_bus->findToken(QStringLiteral("MnemonicChanged.float"));
        m_tokenInt = m_bus->findToken(QStringLiteral("MnemonicChanged.int"));
        m_tokenText = m_bus->findToken(QStringLiteral("MnemonicChanged.Text"));
        m_tokenPropertyValue = m_bus->findToken(QStringLiteral("System.property.value"));
    }
    quint32 type = 0;
    // A short read or an unknown type is tried again, up to ten times. If none succeeds the
    // display is treated as a text display.
    for (int attempt = 0; attempt < 10; ++attempt) {
        type = 0;
        if (readRegister(RegisterCardType, 1, &type) == 4 && (type == CardTypeText || type == CardTypeOLED))
            break;
    }
    // This has to be settled before turnOnDisplay, which picks its power sequence by it.
    m_oled = type == CardTypeOLED;
    m_debug.send("display type %s", m_oled ? "DISPLAY_OLED" : "DISPLAY");
    m_displayOff = true;
    turnOnDisplay();
}

DisplayInterface::~DisplayInterface()
{
    // Menus release what they asked for while the interface still stands.
    qDeleteAll(m_menus);
    // The pointers are dropped right after the menus are deleted, so the rest of the teardown
    // cannot reach a freed menu.
    m_menus.clear();
    m_currentMenu = nullptr;
    if (m_bus) {
        for (const char *token : {"MnemonicChanged.float", "MnemonicChanged.int", "MnemonicChanged.Text",
                                  "System.property.value"})
            m_bus->removeWantedToken(QString::fromLatin1(token));
    }
    delete[] m_screen;
}

// ---- register channel -------------------------------------------------------------------

int DisplayInterface::writeRegister(int command, int wordCount, quint32 *data)
{
    if (m_controlDescriptor < 0)
        return -1;
    // A negative count becomes 0 and anything above 2046 words is cut, which keeps the request
    // inside the buffer below.
    wordCount = std::clamp(wordCount, 0, MaxWordsPerWrite);
    quint8 request[MaxRequestBytes];
    // The request is the register in two bytes, a 0 for write or 1 for read, the word count in two
    // bytes, then the words, all little-endian. Writing 0x17 to register 2 gives 02 00 00 01 00 17
    // 00 00 00.
    qToLittleEndian<quint16>(quint16(command), request);
    request[2] = 0;
    qToLittleEndian<quint16>(quint16(wordCount), request + 3);
    for (int i = 0; i < wordCount; ++i)
        qToLittleEndian<quint32>(data[i], request + 5 + 4 * i);
    return int(carddev_write(m_controlDescriptor, request, size_t(5 + 4 * wordCount)));
}

// Sends a read request and then fetches the answer from the same descriptor. The result is in
// bytes, not words: -1 without a descriptor, 0 if the request was not written whole, otherwise
// what carddev_read returned.
int DisplayInterface::readRegister(int command, int wordCount, quint32 *data)
{
    if (m_controlDescriptor < 0)
        return -1;
    wordCount = std::clamp(wordCount, 0, MaxWordsPerWrite);
    quint8 request[5];
    qToLittleEndian<quint16>(quint16(command), request);
    request[2] = 1;
    qToLittleEndian<quint16>(quint16(wordCount), request + 3);
    if (carddev_write(m_controlDescriptor, request, sizeof request) != ssize_t(sizeof request))
        return 0;
    QByteArray answer(4 * wordCount, '\0');
    const ssize_t got = carddev_read(m_controlDescriptor, answer.data(), size_t(answer.size()));
    // Only whole words are stored: 7 bytes fill one word and leave the rest of data as it was. A
    // negative result stores none.
    for (int i = 0; i < wordCount && 4 * i + 4 <= got; ++i)
        data[i] = qFromLittleEndian<quint32>(answer.constData() + 4 * i);
    return int(got);
}

void DisplayInterface::writeOneWord(int reg, quint32 value)
{
    writeRegister(reg, 1, &value);
}

// Bit 8 of the word marks a command, so 0xAF goes out as 0x1AF. Data bytes use the same channel
// without it.
void DisplayInterface::oledWriteCommand(quint8 command)
{
    writeOneWord(RegisterChannel, command | OledCommand);
}

void DisplayInterface::oledWriteData(quint8 data)
{
    writeOneWord(RegisterChannel, data);
}

// The first byte is the command and the others are its data. A buffer over 512 bytes is refused
// whole rather than cut, which is what lets the 511-word array below hold the data.
void DisplayInterface::oledWriteCommandAndData(quint8 *buffer, int len)
{
    if (!buffer || len <= 0 || len > 512)
        return;
    writeOneWord(RegisterChannel, buffer[0] | OledCommand);
    if (len > 1) {
        quint32 words[511];
        for (int i = 1; i < len; ++i)
            words[i - 1] = buffer[i];
        writeRegister(RegisterChannel, len - 1, words);
    }
}

// Widens each byte to a word of its own, as the byte channel expects. Bytes beyond
// MaxWordsPerWrite are dropped.
void DisplayInterface::writeBytes(const QList<quint8> &bytes)
{
    quint32 words[MaxWordsPerWrite];
    const int count = std::min<int>(int(bytes.size()), MaxWordsPerWrite);
    for (int i = 0; i < count; ++i)
        words[i] = bytes[i];
    writeRegister(RegisterChannel, count, words);
}

// ---- drawing ------------------------------------------------------------------------------

void DisplayInterface::setPosition(int x, int row)
{
    // On the OLED nothing is sent; the position is only kept for the next letters. Seven units of
    // x make a column, so x = 21 is column 3. The row is not clamped here because sendLetter
    // checks it before drawing.
    if (m_oled) {
        m_textColumn = x / 7;
        m_textRow = row;
        return;
    }
    // Position values are sent as a low and a high byte. The clamping keeps both within the low
    // byte, so the high ones are 0.
    writeBytes({0x1F, 0x24, quint8(std::clamp(x, 0, 255)), 0, quint8(std::clamp(row, 0, 3)), 0});
}

void DisplayInterface::clearScreen()
{
    // The OLED is cleared in the frame buffer only and goes dark with the next sendScreenBuffer.
    // The letter position is left where it was.
    if (m_oled) {
        std::memset(m_screen, 0, ScreenBufferSize);
        oledMarkDirty(0, 0, 63, 63);
        return;
    }
    writeBytes({0x0C});
}

void DisplayInterface::setInvertMode(bool invert)
{
    // On the OLED this affects letters drawn from now on; cells already in the frame buffer keep
    // their look.
    if (m_oled) {
        m_invert = invert;
        return;
    }
    writeBytes({0x1F, 0x72, quint8(invert ? 1 : 0)});
}

void DisplayInterface::setDisplayWidth(int mode)
{
    if (m_oled)
        return;
    writeBytes({0x1F, 0x28, 0x67, 0x03, quint8(std::clamp(mode, 0, 3))});
}

void DisplayInterface::setFontSize(int x, int y)
{
    if (m_oled) {
        m_fontSizeX = x;
        m_fontSizeY = y;
        return;
    }
    writeBytes({0x1F, 0x28, 0x67, 0x40, quint8(std::clamp(x, 1, 4)), quint8(std::clamp(y, 1, 2))});
}

void DisplayInterface::setBrightness(int level)
{
    // The level is stored as given and clamped where it is used. The text display gets it at once,
    // the OLED with the next sendScreenBuffer that has something to transfer.
    m_brightness = level;
    if (!m_oled)
        writeBytes({0x1F, 0x58, quint8(std::clamp(level, 1, 8)), 0x00});
}

void DisplayInterface::sendText(const QString &text)
{
    // Latin-1 gives one byte per character, which both paths below count on.
    const QByteArray bytes = text.toLatin1();
    if (m_oled) {
        for (char letter : bytes)
            sendLetter(letter);
        return;
    }
    quint32 words[TextWordsPerWrite];
    // Long text goes out in pieces: 600 characters make writes of 256, 256 and 88 words. Empty
    // text writes nothing.
    for (int at = 0; at < bytes.size(); at += TextWordsPerWrite) {
        const int count = std::min<int>(TextWordsPerWrite, int(bytes.size()) - at);
        // Without the cast a character from 0x80 up could be sign-extended and set bits above the
        // low byte.
        for (int i = 0; i < count; ++i)
            words[i] = quint8(bytes[at + i]);
        writeRegister(RegisterChannel, count, words);
    }
}

// Copies one glyph into the frame buffer and moves on a cell. A character outside 32 to 126 draws
// nothing but still advances, leaving the old contents of its cell visible.
void DisplayInterface::sendLetter(char letter)
{
    if (!m_oled)
        return;
    const int character = quint8(letter);
    // Cells exist for columns 0..19 and rows 0..7; nothing is drawn outside them.
    if (character >= PanelImages::FirstCharacter && character <= PanelImages::LastDrawnCharacter &&
        m_textColumn >= 0 && m_textColumn < 20 && m_textRow >= 0 && m_textRow < 8) {
        // For 'A', 65, the glyph starts at (65 - 32) * 24 = 792.
        const quint8 *glyph =
            g_fontDefinitions + (character - PanelImages::FirstCharacter) * PanelImages::GlyphBytes;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 3; ++j) {
                // A cell is 3 bytes, or 6 pixels, wide. Twenty of them take 60 of the 64 bytes in
                // a row, and the offset of 2 centres them: column 19 uses bytes 59 to 61.
                // Inverting flips the whole cell, so the gap pixels light up too.
                const quint8 value = glyph[3 * i + j];
                m_screen[(8 * m_textRow + i) * 64 + 3 * m_textColumn + 2 + j] =
                    m_invert ? quint8(~value) : value;
            }
        oledMarkDirty(3 * m_textColumn + 2, 8 * m_textRow, 3 * m_textColumn + 4, 8 * m_textRow + 7);
    }
    ++m_textColumn;
    // Text wraps after column 19 to the next row, and from row 3 back to row 0. Rows 4 to 7 are
    // reached only through setPosition, and a wrap from one of them also goes to row 0.
    if (m_textColumn > 19) {
        m_textColumn = 0;
        ++m_textRow;
        if (m_textRow > 3)
            m_textRow = 0;
    }
}

void DisplayInterface::drawBitmap(int width, int rows, const void *data)
{
    if (m_oled || !data)
        return;
    // The size must fit single bytes in the header. At most 9 + 255 * 4 = 1029 bytes result, so
    // writeBytes never cuts the image.
    const int w = std::clamp(width, 1, 255);
    const int r = std::clamp(rows, 1, 4);
    QList<quint8> bytes = {0x1F, 0x28, 0x66, 0x11, quint8(w), 0, quint8(r), 0, 1};
    const quint8 *source = static_cast<const quint8 *>(data);
    // The source is stored row by row but the display takes it column by column. With width 97 and
    // 2 rows the order is source bytes 0, 97, 1, 98 and so on. Indexing uses the unclamped width
    // so that rows still line up when the image is cut.
    for (int column = 0; column < w; ++column)
        for (int row = 0; row < r; ++row)
            bytes.append(source[row * width + column]);
    writeBytes(bytes);
}

void DisplayInterface::drawOLEDBitmap(int x, int y, int width, int height, const void *data)
{
    if (!m_oled || !data)
        return;
    // Two pixels share a byte, so x and width are halved and an odd x moves one pixel to the left.
    const int byteColumn = x / 2;
    const int byteWidth = width / 2;
    const quint8 *source = static_cast<const quint8 *>(data);
    // Parts outside the 64 x 64 byte buffer are skipped one by one, while the source index still
    // counts them. An image at y = -8 therefore shows from its ninth row on.
    for (int row = 0; row < height; ++row) {
        const int target = y + row;
        if (target < 0 || target >= 64)
            continue;
        for (int column = 0; column < byteWidth; ++column) {
            const int at = byteColumn + column;
            if (at >= 0 && at < 64)
                m_screen[target * 64 + at] = source[row * byteWidth + column];
        }
    }
    oledMarkDirty(byteColumn, y, byteColumn + byteWidth - 1, y + height - 1);
}

// Grows the single dirty rectangle to include the given area, in byte columns and pixel rows with
// both ends included. Two small areas in opposite corners therefore mark nearly the whole screen.
void DisplayInterface::oledMarkDirty(int byteColFrom, int rowFrom, int byteColTo, int rowTo)
{
    byteColFrom = std::clamp(byteColFrom, 0, 63);
    byteColTo = std::clamp(byteColTo, 0, 63);
    rowFrom = std::clamp(rowFrom, 0, 63);
    rowTo = std::clamp(rowTo, 0, 63);
    // An empty area arrives with its end before its start: width 0 at byte column 10 gives 10 to 9
    // and is ignored.
    if (byteColTo < byteColFrom || rowTo < rowFrom)
        return;
    // The empty state is 64, 64, -1, -1, so the first area marked is taken over as it is.
    m_dirty[0] = std::min(m_dirty[0], byteColFrom);
    m_dirty[1] = std::min(m_dirty[1], rowFrom);
    m_dirty[2] = std::max(m_dirty[2], byteColTo);
    m_dirty[3] = std::max(m_dirty[3], rowTo);
}

void DisplayInterface::sendScreenBuffer()
{
    // A left edge of 64 lies beyond the last byte column and means that nothing was drawn since
    // the last transfer.
    if (!m_oled || m_dirty[0] >= 64)
        return;
    const int firstRow = m_dirty[1];
    const int lastRow = m_dirty[3];
    // The prefix carries the brightness and the row range, and must go out before the pixel words
    // it applies to. Level 1 gives 0x92 and level 8 gives 0xA0.
    quint32 prefix[9] = {0x1C1,
                         0x90 + quint32(std::clamp(m_brightness, 1, 8) * 2),
                         0x115,
                         0x1C,
                         0x5B,
                         0x175,
                         quint32(firstRow),
                         quint32(lastRow),
                         0x15C};
    writeRegister(RegisterChannel, 9, prefix);
    quint32 block[PixelWordsPerWrite];
    int filled = 0;
    for (int row = firstRow; row <= lastRow; ++row) {
        // Whole rows are sent, 16 words each, whatever the dirty columns are. One changed letter
        // means 8 rows, or 128 words, exactly one full block.
        for (int word = 0; word < 16; ++word) {
            // Decoding here and encoding in writeRegister are both little-endian, so bytes leave
            // in frame-buffer order on any host.
            block[filled++] = qFromLittleEndian<quint32>(m_screen + row * 64 + 4 * word);
            if (filled == PixelWordsPerWrite) {
                writeRegister(RegisterPixels, filled, block);
                filled = 0;
            }
        }
    }
    // Sends what did not fill a block: ten rows are 160 words, one block of 128 and a rest of 32.
    if (filled > 0)
        writeRegister(RegisterPixels, filled, block);
    // Back to the empty state, whatever the writes returned; otherwise the area could only grow
    // and would be sent again each time.
    m_dirty[0] = 64;
    m_dirty[1] = 64;
    m_dirty[2] = -1;
    m_dirty[3] = -1;
}

// ---- power, time-out and LEDs -----------------------------------------------------------

void DisplayInterface::delay(int milliseconds)
{
    // A supplied function decides how to wait; without one the calling thread sleeps.
    if (m_delay)
        m_delay(milliseconds);
    else
        usleep(useconds_t(milliseconds) * 1000);
}

void DisplayInterface::turnOnDisplay()
{
    m_debug.send("Turning display ON");
    if (m_oled) {
        // Power is switched in two steps with a wait after each, and the controller gets its
        // start-up words only after the second wait.
        writeOneWord(RegisterPower, 0x17);
        delay(300);
        writeOneWord(RegisterPower, 0x16);
        delay(150);
        // The constant table is copied because writeRegister takes a non-const pointer.
        quint32 words[29];
        std::copy(std::begin(oledStartup), std::end(oledStartup), words);
        writeRegister(RegisterChannel, 29, words);
        // Besides blanking the buffer this marks every row dirty, so the next transfer covers the
        // whole screen.
        clearScreen();
    } else {
        writeOneWord(RegisterPower, 6);
        delay(300);
        writeOneWord(RegisterPower, 7);
        delay(150);
    }
    // A text display is sent its brightness again after each power-up; on the OLED the value waits
    // for the next transfer.
    setBrightness(m_brightness);
    m_lastRepaint = ForceRepaint;
    m_displayOff = false;
}

void DisplayInterface::turnOffDisplay()
{
    m_debug.send("Turning display OFF");
    if (m_oled) {
        // The OLED gets a command and 100 ms before its power is removed, so this must stay ahead
        // of the power write.
        writeOneWord(RegisterChannel, 0xAE | OledCommand);
        delay(100);
    }
    writeOneWord(RegisterPower, 0);
    delay(50);
    m_displayOff = true;
}

void DisplayInterface::forceDisplayTimeout()
{
    if (m_displayOff)
        return;
    m_debug.send("Forcing display timeout...");
    // With the last activity at 0, idle time measured from it spans the whole run of the clock.
    m_lastActivity = 0;
    turnOffDisplay();
}

void DisplayInterface::setDisplayTimeout(int seconds)
{
    m_displayTimeout = seconds;
    // Zero or a negative time-out also wakes a dark display. A positive one is only stored.
    if (m_displayOff && seconds <= 0)
        turnOnDisplay();
}

// Writes only the settings that differ from the last ones sent, and all of them on the first call
// or when the previous call was more than 10 seconds ago.
void DisplayInterface::configureLED(int led, int mode, int state, int valueA, int valueB)
{
    // Only the lowest bit selects the LED, which keeps the index within the two-entry arrays.
    const int index = led & 1;
    const int base = LedBase[index];
    const quint32 now = getSystemTicks();
    // The unsigned difference stays right when the ticks wrap: from 0xFFFFFF00 to 0x100 is 512.
    // The written flag is needed because the stored time means nothing before the first call.
    const bool refresh = !m_ledWritten[index] || quint32(now - m_ledWriteTime[index]) > 10000;
    if (refresh || state != m_ledState[index]) {
        m_ledState[index] = state;
        writeOneWord(base + 0, quint32(state));
    }
    if (refresh || mode != m_ledMode[index]) {
        m_ledMode[index] = mode;
        writeOneWord(base + 1, quint32(mode));
    }
    if (refresh || valueA != m_ledValueA[index]) {
        m_ledValueA[index] = valueA;
        // The first register gets the value and the second its upper half: 70000, or 0x11170, puts
        // 1 in the second.
        writeOneWord(base + 2, quint32(valueA));
        writeOneWord(base + 3, quint32(valueA) >> 16);
    }
    if (refresh || valueB != m_ledValueB[index]) {
        m_ledValueB[index] = valueB;
        writeOneWord(base + 4, quint32(valueB));
        writeOneWord(base + 5, quint32(valueB) >> 16);
    }
    // Written on every call, even when no setting changed, and after the settings so that they are
    // in place first.
    writeOneWord(base + 6, 1);
    // The time is renewed on every call, so frequent calls keep postponing the full rewrite.
    m_ledWriteTime[index] = now;
    m_ledWritten[index] = true;
}

// Cut to 32 bits, the millisecond count wraps after about 49.7 days, so compare two values by
// unsigned difference and not by size.
quint32 DisplayInterface::getSystemTicks() const
{
    return quint32(quint64(m_clock.ticks()));
}

qint64 DisplayInterface::monotonicSeconds() const
{
    return m_clock.ticks() / 1000;
}

void DisplayInterface::requestQuit()
{
    // Without a handler the request is ignored.
    if (m_quitHandler)
        m_quitHandler();
}

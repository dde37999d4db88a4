// The simulated display cards: text display command bytes, OLED controller and pixel
// memory, power, LEDs and key presses; the screen as text and as a PNG picture.
#include "DisplayCardModel.h"

#include "PanelImages.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{

// Turns register writes into the state of a simulated front panel and lets control commands look
// at that state or press its keys. Writes enter through writeRegister, which hands words to the
// text or the OLED decoder; both decoders keep half-received commands and a write position between
// calls, so words must arrive in the order they were sent. The views read the resulting cells,
// dots, pixel memory and LED registers without changing them. Keys run the other way: queueKeys
// fills a queue and dueStreamWords releases it one word at a time, paced by the reader.
constexpr int KeyDefaultMs = 150;
constexpr int KeyLongestMs = 60000;
// Each panel dot becomes a 4 x 4 block in the PNG, so the text panel's 140 x 32 dots give a 560 x
// 128 picture.
constexpr int Scale = 4;

// Gives each key letter its own bit of the key state word. Zero marks an unknown letter, which
// queueKeys relies on; it is also the state word it queues for a release.
uint32_t keyBit(char letter)
{
    switch (letter) {
    case 'D':
        return 1;
    case 'U':
        return 2;
    case 'S':
        return 4;
    case 'B':
        return 8;
    case 'R':
        return 16;
    case 'L':
        return 32;
    default:
        return 0;
    }
}

std::string hexWord(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Key times count whole milliseconds, as the panel's own clock does.
std::chrono::steady_clock::time_point keyClock()
{
    // A word taken at 10.9 ms counts from 10, so a 20 ms hold is over as soon as the clock reaches
    // 30. The steady clock keeps holds unaffected by changes to the wall time.
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now());
}

// "20ms", "2s" or plain milliseconds, 0..KeyLongestMs.
bool parseDuration(const std::string &text, int &ms)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    // The digit limit comes before the conversion so that neither stol nor the multiplication by
    // 1000 can overflow: the largest value is 999999000.
    if (digits == 0 || digits > 6)
        return false;
    long value = std::stol(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit == "s")
        value *= 1000;
    else if (!unit.empty() && unit != "ms")
        return false;
    // Checked after the unit is applied, so "60s" passes and "61s" fails. On every failure ms
    // keeps its earlier value.
    if (value > KeyLongestMs)
        return false;
    ms = static_cast<int>(value);
    return true;
}

} // namespace

DisplayCardModel::DisplayCardModel(bool oled) : oled_(oled)
{
    // The cells must hold spaces rather than zero bytes, because screenText copies them out as
    // they are.
    textClear();
    memset(memory_, 0, sizeof memory_);
}

bool DisplayCardModel::displayOn() const
{
    // The OLED needs both its power register value and the controller's own on command; the text
    // display depends on the power register alone.
    return oled_ ? power_ == 0x16 && controllerOn_ : power_ == 7;
}

void DisplayCardModel::writeRegister(uint16_t reg, uint32_t value)
{
    // Register 0 carries the command channel, where a text display uses only the low byte of each
    // word. Pixel words on register 3 count only for an OLED, and registers not listed here are
    // ignored.
    if (reg == 0) {
        channelWords_++;
        if (oled_)
            oledWord(value);
        else
            textByte(static_cast<uint8_t>(value & 0xFF));
    } else if (reg == 3) {
        if (oled_)
            oledPixelWord(value);
    } else if (reg == 2) {
        power_ = value;
    } else if (reg >= 32 && reg <= 38) {
        leds_[0][reg - 32] = value;
        // Writing the last of the seven LED registers counts as one latch. The values themselves
        // are stored on each write, so ledText shows them even before the latch.
        ledLatches_[0] += reg == 38;
    } else if (reg >= 48 && reg <= 54) {
        leds_[1][reg - 48] = value;
        ledLatches_[1] += reg == 54;
    }
}

// ---- text display -------------------------------------------------------------------------

void DisplayCardModel::textClear()
{
    // Clears the picture and homes the cursor, but leaves inversion, font size, width mode and
    // brightness as they were set.
    memset(cells_, ' ', sizeof cells_);
    memset(inverted_, 0, sizeof inverted_);
    memset(dots_, 0, sizeof dots_);
    cursorX_ = 0;
    cursorRow_ = 0;
}

void DisplayCardModel::setDot(int x, int y, bool lit)
{
    // Clipping happens here so that characters and images may run over the panel's edge without
    // their callers checking each dot.
    if (x >= 0 && x < 140 && y >= 0 && y < 32)
        dots_[y][x] = lit;
}

void DisplayCardModel::textByte(uint8_t byte)
{
    // Once 0x1F has opened a command, every byte belongs to it until textCommand empties the
    // buffer, even a printable one or 0x0C.
    if (command_.empty()) {
        if (byte == 0x1F)
            command_.push_back(byte);
        else if (byte == 0x0C)
            textClear();
        else if (byte >= 0x20 && byte < 0x7F)
            textCharacter(byte);
        return; // other control bytes draw nothing
    }
    command_.push_back(byte);
    textCommand();
}

void DisplayCardModel::textCommand()
{
    // Called after each added byte; a command acts only when its full length is there and then
    // clears the buffer. A case that returns without clearing is waiting for more bytes. A new
    // command needs its exact length here, or the bytes after it would be swallowed or drawn as
    // text.
    const std::vector<uint8_t> &c = command_;
    const size_t n = c.size();
    if (n < 2)
        return;
    switch (c[1]) {
    case 0x24: // position: x low, x high, row low, row high
        // The x position is in dots and the row in lines of 8 dots: 1F 24 0E 00 02 00 puts the
        // cursor at x 14, row 2, which is cell 2 of the third line.
        if (n == 6) {
            cursorX_ = c[2] | c[3] << 8;
            cursorRow_ = c[4] | c[5] << 8;
            command_.clear();
        }
        return;
    case 0x72: // inverted characters
        if (n == 3) {
            invert_ = c[2] != 0;
            command_.clear();
        }
        return;
    case 0x58: // brightness 1..8
        if (n == 3) {
            brightness_ = c[2];
            brightnessCommands_++;
            command_.clear();
        }
        return;
    case 0x28:
        if (n < 4)
            return;
        if (c[2] == 0x67 && c[3] == 0x03) { // width mode
            if (n == 5) {
                widthMode_ = c[4];
                command_.clear();
            }
        } else if (c[2] == 0x67 && c[3] == 0x40) { // font size
            if (n == 6) {
                // At least 1, because textCharacter divides by the cell size taken from these.
                fontX_ = std::max(1, int(c[4]));
                fontY_ = std::max(1, int(c[5]));
                command_.clear();
            }
        } else if (c[2] == 0x66 && c[3] == 0x11) { // real-time bit image
            if (n < 9)
                return;
            const int width = c[4] | c[5] << 8;
            const int rows = c[6] | c[7] << 8;
            // Nine header bytes come before the image, then width times rows data bytes. A width
            // of 10 over 2 rows is complete at 29 bytes.
            if (n == size_t(9 + width * rows)) {
                textBitmap(width, rows, c.data() + 9);
                command_.clear();
            }
        } else {
            // An unknown pair after 1F 28 drops only these four bytes; whatever follows is read as
            // fresh text or control bytes.
            command_.clear();
        }
        return;
    default:
        command_.clear(); // a command this display does not know
        return;
    }
}

void DisplayCardModel::textCharacter(uint8_t character)
{
    // Every width mode advances 7 dots; a 2 x 2 character fills 2 x 2 cells.
    const int cellWidth = std::min(fontX_, 2);
    // With a 2 x 2 font at x 14, row 1, the character goes into columns 2 and 3 of rows 1 and 2,
    // covers dots 14 to 27 by 8 to 23, and leaves the cursor at 28.
    const int cellHeight = std::min(fontY_, 2);
    const int cell = cursorX_ / 7;
    for (int dy = 0; dy < cellHeight; ++dy)
        for (int dx = 0; dx < cellWidth; ++dx) {
            const int row = cursorRow_ + dy;
            const int column = cell + dx;
            if (row >= 0 && row < 4 && column >= 0 && column < 20) {
                cells_[row][column] = static_cast<char>(character);
                inverted_[row][column] = invert_;
            }
        }
    uint8_t glyph[7];
    PanelImages::glyphRows(character, glyph);
    for (int y = 0; y < 8 * cellHeight; ++y)
        for (int x = 0; x < 7 * cellWidth; ++x) {
            const int gx = x / cellWidth;
            const int gy = y / cellHeight;
            // A glyph is 5 dots wide with bit 0x10 leftmost, and 7 high; the rest of the 7 x 8
            // cell is spacing. The comparison with invert_ below lights that spacing too when
            // characters are inverted.
            const bool lit = gy < 7 && gx < 5 && (glyph[gy] & (0x10 >> gx));
            setDot(cursorX_ + x, cursorRow_ * 8 + y, lit != invert_);
        }
    cursorX_ += 7 * cellWidth;
}

void DisplayCardModel::textBitmap(int width, int rows, const uint8_t *columns)
{
    for (int column = 0; column < width; ++column)
        for (int row = 0; row < rows; ++row) {
            // Data runs down each column before moving right, with bit 0 as the top dot. In an
            // image 2 rows high, byte 3 is the lower byte of the second column.
            const uint8_t bits = columns[column * rows + row];
            for (int dot = 0; dot < 8; ++dot)
                setDot(cursorX_ + column, (cursorRow_ + row) * 8 + dot, bits & (1u << dot));
        }
    if (width <= 0)
        return;
    // Marks each text cell the image touches, even partly: 5 dots from x 10 reach x 14 and so mark
    // cells 1 and 2.
    for (int row = cursorRow_; row < cursorRow_ + rows && row < 4; ++row)
        for (int cell = cursorX_ / 7; cell <= (cursorX_ + width - 1) / 7 && cell < 20; ++cell)
            if (row >= 0 && cell >= 0) {
                cells_[row][cell] = '#';
                inverted_[row][cell] = false;
            }
    cursorX_ += width; // the image moves the cursor like text does
}

// ---- OLED -----------------------------------------------------------------------------------

void DisplayCardModel::oledWord(uint32_t word)
{
    // Bit 8 tells a command from its data. A command discards the arguments gathered so far, and
    // the data words after it are interpreted by the latest command.
    if (word & 0x100) {
        oledCommand_ = int(word & 0xFF);
        oledArguments_.clear();
        switch (oledCommand_) {
        case 0xAE:
            controllerOn_ = false;
            controllerStarts_++;
            break;
        case 0xAF:
            controllerOn_ = true;
            break;
        case 0x5C:
            // Starts writing at the top of the row window, so the window has to be set before this
            // command.
            writeRow_ = rowStart_;
            writeColumn_ = 0;
            break;
        default:
            break;
        }
        return;
    }
    const uint8_t data = static_cast<uint8_t>(word & 0xFF);
    oledArguments_.push_back(data);
    switch (oledCommand_) {
    case 0xC1:
        if (oledArguments_.size() == 1)
            contrast_ = data;
        break;
    case 0x15:
        if (oledArguments_.size() == 1)
            columnStart_ = data;
        else if (oledArguments_.size() == 2)
            columnEnd_ = data;
        break;
    case 0x75:
        // Limited to 63 so that the row window stays inside the 64 rows of pixel memory.
        if (oledArguments_.size() == 1)
            rowStart_ = std::min<int>(data, 63);
        else if (oledArguments_.size() == 2)
            rowEnd_ = std::min<int>(data, 63);
        break;
    case 0x5C:
        oledPutByte(data);
        break;
    default:
        break;
    }
}

void DisplayCardModel::oledPutByte(uint8_t byte)
{
    if (writeRow_ < 0 || writeRow_ > 63)
        writeRow_ = rowStart_;
    // A byte holds two 4-bit pixels, so 64 bytes fill a row of 128. After the window's last row,
    // writing wraps to its first, which lets successive frames follow without a new position.
    memory_[writeRow_][writeColumn_] = byte;
    if (++writeColumn_ >= 64) {
        writeColumn_ = 0;
        if (++writeRow_ > rowEnd_)
            writeRow_ = rowStart_;
    }
}

void DisplayCardModel::oledPixelWord(uint32_t word)
{
    pixelWords_++;
    // The lowest byte goes first: 0x44332211 stores 0x11, 0x22, 0x33, 0x44. These words share the
    // write position with data sent through the command channel, and 16 of them fill one row.
    for (int i = 0; i < 4; ++i)
        oledPutByte(static_cast<uint8_t>(word >> (8 * i)));
}

// ---- views ----------------------------------------------------------------------------------

std::string DisplayCardModel::screenText() const
{
    std::string out;
    if (!oled_) {
        // Each screen line gives two output lines, the characters and below them a '^' under every
        // inverted cell.
        for (int row = 0; row < 4; ++row) {
            out.append(cells_[row], 20);
            out += '\n';
            for (int cell = 0; cell < 20; ++cell)
                out += inverted_[row][cell] ? '^' : '.';
            out += '\n';
        }
        return out;
    }
    for (int row = 0; row < 8; ++row) {
        std::string text, marks;
        for (int cell = 0; cell < 20; ++cell) {
            // The OLED keeps only pixels, so text is recovered by comparing cells with the font. A
            // cell is 3 bytes (6 pixels) by 8 rows; the 20 cells start 2 bytes in and end at byte
            // 61, leaving equal margins.
            uint8_t bytes[24];
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 3; ++j)
                    bytes[3 * i + j] = memory_[8 * row + i][3 * cell + 2 + j];
            char shown = '?';
            bool inverted = false;
            for (int n = 0;
                 n <= PanelImages::LastDrawnCharacter - PanelImages::FirstCharacter && shown == '?'; ++n) {
                const uint8_t *glyph = g_fontDefinitions + n * PanelImages::GlyphBytes;
                bool plain = true, flipped = true;
                // Only an exact match of all 24 bytes, or of their complement for inverted text,
                // counts. Anything else, such as graphics or text off the cell grid, stays '?'.
                for (int k = 0; k < 24; ++k) {
                    plain = plain && bytes[k] == glyph[k];
                    flipped = flipped && bytes[k] == static_cast<uint8_t>(~glyph[k]);
                }
                if (plain || flipped) {
                    shown = static_cast<char>(PanelImages::FirstCharacter + n);
                    inverted = flipped && !plain;
                }
            }
            text += shown;
            marks += inverted ? '^' : '.';
        }
        out += text + "\n" + marks + "\n";
    }
    return out;
}

bool DisplayCardModel::writePng(const std::string &path, std::string &error) const
{
    const int width = oled_ ? 128 : 140;
    const int height = oled_ ? 64 : 32;
    QImage image(width * Scale, height * Scale, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    const bool on = displayOn();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int level = 0;
            if (oled_) {
                const uint8_t byte = memory_[y][x / 2];
                // Even x takes the low half of the byte. Multiplying by 17 spreads 0..15 over
                // 0..255: byte 0xF3 gives level 51 and then 255.
                level = (x % 2 ? byte >> 4 : byte & 0x0F) * 17;
            } else {
                level = dots_[y][x] ? 255 : 0;
            }
            // A display that is off is drawn at a quarter of its level, so its contents can still
            // be seen in the picture.
            if (!on)
                level /= 4;
            const QRgb colour = oled_ ? qRgb(level, level, level / 2) : qRgb(level / 5, level, level * 4 / 5);
            for (int sy = 0; sy < Scale; ++sy)
                for (int sx = 0; sx < Scale; ++sx)
                    image.setPixel(x * Scale + sx, y * Scale + sy, colour);
        }
    if (!image.save(QString::fromLocal8Bit(path.c_str()), "PNG")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string DisplayCardModel::ledText() const
{
    std::ostringstream out;
    for (int led = 0; led < 2; ++led) {
        const uint32_t *r = leds_[led];
        // Each value is split over two registers, low 16 bits first: 0x5678 and 0x1234 make
        // 0x12345678, printed in decimal.
        out << "led " << led << " state " << r[0] << " mode " << r[1] << " value-a "
            << ((r[2] & 0xFFFF) | (r[3] & 0xFFFF) << 16) << " value-b "
            << ((r[4] & 0xFFFF) | (r[5] & 0xFFFF) << 16) << " latches " << ledLatches_[led] << "\n";
    }
    return out.str();
}

std::vector<std::string> DisplayCardModel::describe() const
{
    // Every entry is a name, a space and a value; the common ones come first, then those of the
    // fitted display type.
    std::vector<std::string> lines = {
        std::string("kind ") + (oled_ ? "oled" : "text"),
        std::string("display ") + (displayOn() ? "on" : "off"),
        "power " + hexWord(power_),
        "channel-words " + std::to_string(channelWords_),
    };
    if (oled_) {
        lines.push_back("contrast " + hexWord(uint32_t(contrast_)));
        lines.push_back("controller-starts " + std::to_string(controllerStarts_));
        lines.push_back("pixel-words " + std::to_string(pixelWords_));
    } else {
        lines.push_back("brightness " + std::to_string(brightness_));
        lines.push_back("brightness-commands " + std::to_string(brightnessCommands_));
        lines.push_back("width-mode " + std::to_string(widthMode_));
    }
    return lines;
}

// ---- keys and control commands -------------------------------------------------------------

bool DisplayCardModel::queueKeys(const std::string &spec, std::string &error)
{
    // "DU:20ms:2s" holds D for 20 ms, releases for 2 s, then does the same with U. Without times
    // both default; with only one given, it is the hold.
    const size_t colon = spec.find(':');
    const std::string letters = spec.substr(0, colon);
    int holdMs = KeyDefaultMs;
    int gapMs = KeyDefaultMs;
    if (colon != std::string::npos) {
        const std::string times = spec.substr(colon + 1);
        const size_t second = times.find(':');
        if (!parseDuration(times.substr(0, second), holdMs) ||
            (second != std::string::npos && !parseDuration(times.substr(second + 1), gapMs))) {
            error = "key times are milliseconds (\"20ms\") or seconds (\"2s\"), at most 60 s";
            return false;
        }
    }
    if (letters.empty()) {
        error = "key takes letters of D U S B R L";
        return false;
    }
    // All letters are checked before any is queued, so a misspelt request presses nothing.
    for (char letter : letters)
        if (!keyBit(letter)) {
            error = std::string("unknown key \"") + letter + "\" (D U S B R L)";
            return false;
        }
    size_t taken = 0;
    for (char letter : letters) {
        // A press is two words, its state and the release. Rounding up still counts a press whose
        // first word has gone out: 5 words left are 3 presses.
        if ((keys_.size() + 1) / 2 >= KeyQueuePresses)
            break;
        keys_.push_back({keyBit(letter), holdMs});
        keys_.push_back({0, gapMs});
        taken++;
    }
    // The presses that fitted stay queued although the call reports failure, so repeating the
    // whole request would press them again.
    if (taken < letters.size()) {
        const size_t dropped = letters.size() - taken;
        keysDropped_ += dropped;
        error = "key queue full (" + std::to_string(KeyQueuePresses) +
                " presses): " + std::to_string(dropped) + " of " + std::to_string(letters.size()) +
                " presses dropped";
        return false;
    }
    return true;
}

void DisplayCardModel::dueStreamWords(std::vector<uint32_t> &out, bool delivered)
{
    const TimePoint now = keyClock();
    // The previous word's time starts when the reader is seen to have taken it, not when it was
    // sent. A slow reader therefore still sees each state for its full hold.
    if (keyAwaitingReader_) {
        if (!delivered)
            return;
        keyAwaitingReader_ = false;
        keyTakenAt_ = now;
    }
    // With a 20 ms hold taken at 100, the release goes out on the first call at 120 or later. The
    // last gap also applies when the queue has run empty, so a press queued soon afterwards waits
    // for the rest of it.
    if (keys_.empty() || now < keyTakenAt_ + std::chrono::milliseconds(keyStandsMs_))
        return;
    out.push_back(keys_.front().state);
    keyStandsMs_ = keys_.front().ms;
    keys_.pop_front();
    keyAwaitingReader_ = true;
}

std::vector<std::string> DisplayCardModel::keyQueueText() const
{
    // When the next word may go out, queued or not.
    long long nextMs = keyStandsMs_;
    // While a word is still unread its time has not started, so the full duration is reported;
    // afterwards it is what remains, never below 0. The queue count below is in words, two per
    // press.
    if (!keyAwaitingReader_) {
        const auto due = keyTakenAt_ + std::chrono::milliseconds(keyStandsMs_);
        nextMs = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(due - keyClock()).count());
    }
    return {"keys-queued " + std::to_string(keys_.size()),
            std::string("key-awaiting-reader ") + (keyAwaitingReader_ ? "1" : "0"),
            "key-next-ms " + std::to_string(nextMs), "keys-dropped " + std::to_string(keysDropped_)};
}

bool DisplayCardModel::control(const std::vector<std::string> &words, std::string &reply)
{
    // The caller must pass at least one word. True means the command was recognised, even if the
    // reply is an error; false leaves the reply untouched.
    const std::string &command = words[0];
    if (command == "screen") {
        reply = "ok\n" + screenText();
        return true;
    }
    if (command == "leds") {
        reply = "ok\n" + ledText();
        return true;
    }
    if (command == "screen-png") {
        std::string error;
        if (words.size() != 3)
            reply = "error: screen-png takes a slot and a file\n";
        else if (!writePng(words[2], error))
            reply = "error: " + error + "\n";
        else
            reply = "ok\n";
        return true;
    }
    if (command == "keys") {
        reply = "ok\n";
        for (const std::string &line : keyQueueText())
            reply += line + "\n";
        return true;
    }
    if (command == "key") {
        std::string error;
        if (words.size() != 3)
            reply = "error: key takes a slot and letters of D U S B R L[:HOLD[:GAP]]\n";
        else if (!queueKeys(words[2], error))
            reply = "error: " + error + "\n";
        else
            reply = "ok\n";
        return true;
    }
    return false;
}

// The front-panel display cards: the text display, which draws what register 0's command
// bytes say into its 140 x 32 dots, and the OLED, whose controller takes command and data
// words on register 0 and pixel words on register 3 into 128 x 64 x 4-bit memory. Both
// keep the power register, the two LEDs and a queue of key presses for the I/O device.
#pragma once

#include "CardModels.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class DisplayCardModel : public CardModel
{
public:
    explicit DisplayCardModel(bool oled);

    bool isFifoRegister(uint16_t reg) const override { return reg == 0 || reg == 3; }
    void writeRegister(uint16_t reg, uint32_t value) override;
    std::vector<std::string> describe() const override;
    bool control(const std::vector<std::string> &words, std::string &reply) override;
    void dueStreamWords(std::vector<uint32_t> &out, bool delivered = true) override;
    bool makesStreamWords() const override { return true; }

    // The screen as text: rows of 20 cells, each followed by its inverted-cell marks.
    std::string screenText() const;
    // The screen at 4x scale as a PNG file; false with error set when it cannot be written.
    bool writePng(const std::string &path, std::string &error) const;
    std::string ledText() const;
    // Queues key presses, "LETTERS[:HOLD[:GAP]]": each of D U S B R L held for HOLD, then
    // released for GAP (150 ms each unless given, as "20ms" or "2s"), each time counted from
    // when the reader took the word before (a busy reader never sees press and release
    // together, which would lose the key). A full queue takes what fits; error says how
    // many presses it dropped.
    bool queueKeys(const std::string &spec, std::string &error);
    // The key queue: queued words, whether the reader still has to take the last one, the
    // milliseconds until a next word may go out and presses dropped.
    std::vector<std::string> keyQueueText() const;
    static constexpr size_t KeyQueuePresses = 64;

    bool displayOn() const;
    int brightness() const { return brightness_; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Text display.
    void textByte(uint8_t byte);
    void textCommand();
    void textCharacter(uint8_t character);
    void textBitmap(int width, int rows, const uint8_t *columns);
    void textClear();
    void setDot(int x, int y, bool lit);
    // OLED.
    void oledWord(uint32_t word);
    void oledPixelWord(uint32_t word);
    void oledPutByte(uint8_t byte);

    bool oled_;
    // Text display state.
    char cells_[4][20];
    bool inverted_[4][20];
    bool dots_[32][140];
    std::vector<uint8_t> command_;
    int cursorX_ = 0;
    int cursorRow_ = 0;
    bool invert_ = false;
    int widthMode_ = 1;
    int fontX_ = 1;
    int fontY_ = 1;
    int brightness_ = 0;
    uint64_t brightnessCommands_ = 0;
    // OLED state.
    uint8_t memory_[64][64];
    int oledCommand_ = -1;
    std::vector<uint8_t> oledArguments_;
    int contrast_ = 0;
    int columnStart_ = 0, columnEnd_ = 0, rowStart_ = 0, rowEnd_ = 63;
    int writeRow_ = 0, writeColumn_ = 0;
    bool controllerOn_ = false;
    uint64_t controllerStarts_ = 0;
    uint64_t pixelWords_ = 0;
    // Both.
    uint32_t power_ = 0;
    uint64_t channelWords_ = 0;
    uint32_t leds_[2][7] = {};
    uint64_t ledLatches_[2] = {0, 0};
    struct KeyStep {
        uint32_t state; // key-state word
        int ms;         // how long it stands once the reader took it
    };
    std::deque<KeyStep> keys_;       // key states still to hand out
    bool keyAwaitingReader_ = false; // the last state handed out is not taken yet
    TimePoint keyTakenAt_{};         // when the reader was first seen to have taken it
    int keyStandsMs_ = 0;            // how long the last state handed out stands
    uint64_t keysDropped_ = 0;       // presses a full queue refused
};

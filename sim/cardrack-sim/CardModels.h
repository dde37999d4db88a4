// Register behaviour of each card type beyond the plain register file, and the table
// that names the card types a rack file may use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CardModel
{
public:
    virtual ~CardModel() = default;

    // Answers a register read; false leaves it to the slot's register file.
    virtual bool readRegister(uint16_t, uint32_t &) { return false; }
    // Sees every register write (the register file stores it as well).
    virtual void writeRegister(uint16_t, uint32_t) {}
    // Registers that take a stream of words (all words of one write go to it).
    virtual bool isFifoRegister(uint16_t) const { return false; }
    // Register writes that transmit the pending I/O samples of the slot.
    virtual bool isTransmitTrigger(uint16_t) const { return false; }
    // Whether the card streams line samples on its I/O device.
    virtual bool streamsLineSamples() const { return false; }
    // Sets a model value ("input", "input-fault", "output-fault") of a line.
    virtual bool setValue(const std::string &name, int line, uint32_t value, std::string &error);
    // State lines for the control socket.
    virtual std::vector<std::string> describe() const { return {}; }
    // A control command of the card's own (words[0] the command, words[1] the slot); false
    // when the card has no such command.
    virtual bool control(const std::vector<std::string> &, std::string &) { return false; }
    // Words the card puts on its I/O device by now (e.g. key states); delivered tells whether
    // the reader has taken every word handed out before.
    virtual void dueStreamWords(std::vector<uint32_t> &, bool /*delivered*/) {}
    // Whether the card puts words of its own on its I/O device at all.
    virtual bool makesStreamWords() const { return false; }
};

struct RackCardType {
    const char *name;          // rack file name (the configuration type text where one exists)
    uint32_t boardId;          // reported card type code
    bool bootsFromAddressZero; // image at 0x00000, no application marker
    std::unique_ptr<CardModel> (*create)();
};

// The card type of a rack name; null when unknown.
const RackCardType *findCardType(const std::string &name);
// All rack names, for error messages.
std::string cardTypeNames();
// A plain register file for a board ID that no table entry names.
std::unique_ptr<CardModel> createGenericCard();
// Whether a board ID boots its image from flash address 0.
bool bootsFromAddressZero(uint32_t boardId);

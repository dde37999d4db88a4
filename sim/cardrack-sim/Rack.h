// The simulated card rack: one register file, flash chip and card model per slot, the
// driver requests of slot 0, FPGA reconfiguration and the line streams' sources.
#pragma once

#include "CardModels.h"
#include "LineModel.h"
#include "RackFile.h"
#include "SpiFlash.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One command that went out on a slot: the samples written to the I/O device before the
// trigger, and the trigger register write.
struct TransmittedCommand {
    uint64_t streamPosition = 0; // stream words emitted before the command
    std::vector<uint32_t> samples;
    uint16_t triggerRegister = 0;
    std::vector<uint32_t> triggerValues;
};

struct Slot {
    int number = 0;
    bool present = false;
    std::string typeName;
    uint32_t boardId = 0;
    uint32_t fpgaVersion = 0;    // what 0x7FFE reports now
    uint32_t powerUpVersion = 0; // the rack file's version
    std::unique_ptr<CardModel> model;
    std::unique_ptr<LineModel> line;
    SpiFlash flash;
    std::map<uint16_t, uint32_t> registers;

    // Flash link: the last bytes received, as the three flash registers read them.
    uint32_t flashReceivedWord = 0;
    uint32_t flashDataWord = 0;
    uint8_t flashByte = 0;
    uint32_t flashLinkSetups = 0;

    // Reconfiguration.
    bool reconfigureUnlocked = false;
    uint32_t reconfigurations = 0;
    uint32_t failedReconfigurations = 0;
    int reconfigureFailures = 0; // fault injection: next reconfigurations that fail
    int registerReadFaults = 0;  // fault injection: next read requests answered 0xFFFFFFFF

    // Device state set by ioctl.
    bool streamSwitchedOn = false;
    uint32_t spiClockHz = 0;

    // Line stream.
    uint32_t streamRate = 0;
    uint64_t streamPosition = 0;
    double streamDue = 0;
    std::vector<uint32_t> pendingCommandSamples;
    std::deque<TransmittedCommand> commands;
    uint32_t commandCount = 0;
};

class Rack
{
public:
    Rack();

    // Builds the slots from a description: opens the flash images and powers the cards
    // up. False with error set when a card cannot be set up.
    bool load(const RackDescription &description, std::string &error);

    Slot &slot(int number) { return slots_[number]; }
    const Slot &slot(int number) const { return slots_[number]; }

    // Register requests of a slot's control device (slot 0..7).
    void readRegisters(int slot, uint16_t reg, uint16_t count, uint32_t *out);
    void writeRegisters(int slot, uint16_t reg, const uint32_t *values, uint16_t count);
    // Driver requests (operation 2); fills count words.
    void driverRequest(uint16_t reg, uint16_t count, uint32_t *out);

    // Command samples written to a slot's I/O device.
    void takeCommandSamples(int slot, const uint32_t *words, size_t count);
    // An ioctl record on a device of the slot.
    bool ioctl(int slot, uint32_t request, uint32_t argument);

    // Power-up of one card: the reported version returns to the rack file's, or for a
    // card that boots from address 0, to that of the image found there.
    void powerUp(int slot);
    // Line samples due since the last call for a streaming slot (at most maxWords).
    void idleSamples(int slot, double seconds, size_t maxWords, std::vector<uint32_t> &out);

    // Called before a transmit trigger is applied, so that the I/O writes still queued on
    // the slot's sockets reach the card first.
    std::function<void(int slot)> beforeTransmit;
    // Receives words the card puts into a slot's I/O stream (markers, line answers).
    std::function<void(int slot, const std::vector<uint32_t> &words)> emitStream;
    // Log lines (the simulator prints them on standard error).
    std::function<void(const std::string &line)> log;

    double dieTemperature = 41.0;
    double ambientTemperature = 25.0;
    uint32_t watchdogToggles = 0;
    uint32_t badDriverRequests = 0;

    // Folders and files of bit images the FPGAs can be identified by.
    std::vector<std::string> firmwareDirs;
    std::vector<FirmwareImage> images;
    // The FPGA version of the image at a flash address, found by matching the known bit
    // files; false when the flash holds no image we know.
    bool identifyImage(const SpiFlash &flash, uint32_t address, uint32_t &version) const;

private:
    uint32_t readRegister(Slot &slot, uint16_t reg);
    void writeRegister(Slot &slot, uint16_t reg, uint32_t value);
    void writeFlashRegister(Slot &slot, uint16_t reg, uint32_t value);
    void reconfigure(Slot &slot);
    void transmit(Slot &slot, uint16_t reg, const uint32_t *values, uint16_t count);
    void say(const std::string &line) const;

    Slot slots_[8];
};

// Reads a .bit file's bitstream; false when the file is not a bit file.
bool readBitStream(const std::string &path, std::vector<uint8_t> &contents);
// The FPGA version in a bit file's name ("BBBBBBBB_VVVVVVVV....bit"); false when none.
bool versionFromBitFileName(const std::string &fileName, uint32_t &version);
